// The text module on any bytes, taken as a text (as the window and the
// terminal show it) and as UTF-8 (as a server sends it, read as the
// one-sequence-at-a-time reference reads it); the character-step rule and
// the search.
#include <algorithm>
#include <string_view>

#include "core/text.h"
#include "fuzz/check.h"
#include "tests/core/utf8_to_text_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string_view upToNul = in.substr(0, in.find('\0'));

    // As a text: UTF-8 and UTF-16 say the same, whole or in parts, and the
    // text made of them is stable. '?' comes only from '?' (malformed text
    // reads as U+FFFD, which has a form).
    const std::string utf8 = tw::gbkToUtf8(in);
    const tw::Text again = tw::utf8ToGbk(utf8);
    FUZZ_CHECK(tw::utf16ToGbk(tw::gbkToUtf16(in)) == again);
    FUZZ_CHECK(tw::utf8ToGbk(tw::gbkToUtf8(again)) == again);
    FUZZ_CHECK(tw::utf8ToGbk(tw::gbkToUtf8(again, tw::Utf8Form::SurrogatePairs), tw::Utf8Form::SurrogatePairs) == again);
    FUZZ_CHECK(std::count(again.begin(), again.end(), '?') == std::count(upToNul.begin(), upToNul.end(), '?'));
    const std::size_t limit = size > 0 ? data[0] % 8 + 1 : 1;
    std::string parts;
    std::size_t used = 0;
    while (used < in.size() && in[used] != '\0') used += tw::appendGbkAsUtf8(parts, in.substr(used), limit);
    FUZZ_CHECK(used == upToNul.size());
    FUZZ_CHECK(parts == utf8);

    // As UTF-8: the receive path's forms.
    const tw::Text received = tw::utf8ToGbk(in);
    tw::Text line = "x";
    tw::appendUtf8AsGbk(line, in);
    FUZZ_CHECK(line == "x" + received);
    tw::Text reference = "x";
    tw::reference::appendUtf8Text(reference, in);
    FUZZ_CHECK(line == reference);
    reference.clear();
    tw::reference::appendUtf8Text(reference, in, tw::Utf8Form::SurrogatePairs);
    FUZZ_CHECK(tw::utf8ToGbk(in, tw::Utf8Form::SurrogatePairs) == reference);
    line = "x";
    tw::appendUtf8AsGbk(line, in, true);
    reference = "x";
    tw::reference::appendUtf8AsGbk(reference, in, true);
    FUZZ_CHECK(line == reference);

    // For a terminal: nothing it acts on, whole or in parts alike.
    std::string shown;
    used = 0;
    while (used < in.size() && in[used] != '\0')
        used += tw::appendGbkAsTerminalUtf8(shown, in.substr(used), tw::LineBreaks::Marked, limit);
    FUZZ_CHECK(used == upToNul.size());
    std::string whole;
    tw::appendGbkAsTerminalUtf8(whole, in, tw::LineBreaks::Marked);
    FUZZ_CHECK(shown == whole);
    for (const char c : whole) FUZZ_CHECK(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20);
    FUZZ_CHECK(whole.find("\xE2\x80\xAE") == std::string::npos);  // U+202E
    std::string oneLine;
    tw::appendGbkAsTerminalUtf8(oneLine, in, tw::LineBreaks::Escaped);
    FUZZ_CHECK(oneLine.find('\n') == std::string::npos);

    // Cut where the cut points say, the two halves convert as the whole.
    const std::size_t from = size > 1 ? data[1] % size : 0;
    if (const std::size_t cut = tw::utf8CutPoint(in, from); cut != std::string_view::npos) {
        tw::Text halves;
        tw::appendUtf8AsGbk(halves, in.substr(0, cut), true);
        tw::appendUtf8AsGbk(halves, in.substr(cut), true);
        FUZZ_CHECK(halves == line.substr(1));
        if (cut < upToNul.size()) {
            halves = tw::utf8ToGbk(upToNul.substr(0, cut)) + tw::utf8ToGbk(upToNul.substr(cut));
            FUZZ_CHECK(halves == received);
        }
    }
    if (const std::size_t cut = tw::gbkCutPoint(upToNul, from); cut != std::string_view::npos) {
        std::string halves;
        tw::appendGbkAsTerminalUtf8(halves, upToNul.substr(0, cut), tw::LineBreaks::Marked);
        tw::appendGbkAsTerminalUtf8(halves, upToNul.substr(cut), tw::LineBreaks::Marked);
        FUZZ_CHECK(halves == whole);
    }

    // Characters are whole, and a text is found where one starts.
    std::size_t pos = 0;
    while (pos < in.size()) {
        const std::size_t n = tw::characterLength(in, pos);
        FUZZ_CHECK(n == 1 || n == 2 || n == 4);
        FUZZ_CHECK(pos + n <= in.size());
        pos += n;
    }
    const std::string_view needle = in.substr(size / 2, 1 + size % 3);
    const bool ignoreCase = size > 0 && (data[0] & 1);
    const std::size_t at = tw::findText(in, needle, 0, ignoreCase);
    if (at != std::string_view::npos) {
        std::size_t boundary = 0;
        while (boundary < at) boundary += tw::characterLength(in, boundary);
        FUZZ_CHECK(boundary == at);
        if (!ignoreCase) FUZZ_CHECK(in.substr(at, needle.size()) == needle);
    }
    return 0;
}
