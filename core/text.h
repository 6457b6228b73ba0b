// Texts of the program: their conversions and the character rules.
//
// Every text the program handles is a byte string in code page 936 (GBK),
// extended by GB18030's forms for the characters 936 lacks (core/cp936.h):
// every character 936 holds keeps its bytes, and every other Unicode
// character has a form too (but for the few private-use ones that glibc's
// GB18030 holds no form for). Lengths and positions count bytes. The front
// ends (Qt window: UTF-16, terminal: UTF-8) convert at their boundary only,
// through this module; it owns every conversion, the one rule for stepping
// over a character and the one search that respects it.
//
// What cannot be converted is malformed input: malformed UTF-8 and a lone
// UTF-16 surrogate become '?' (as a character without a form does),
// malformed text becomes U+FFFD.
//
// Thread safety: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

/// A text (GBK extended by GB18030, see above).
using Text = std::string;
/// A counted byte array.
using Bytes = std::vector<std::uint8_t>;

// ---- Characters ----------------------------------------------------------

/// Bytes of the character that starts at pos: 4 for a lead byte 81-FE, a
/// digit 30-39, a lead 81-FE and a digit 30-39; 2 for a lead 81-FE and a
/// trail 40-7E or 80-FE; 1 for any other byte; 0 at or past the end.
inline std::size_t characterLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const auto isLead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto isDigit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    const std::size_t left = text.size() - pos;
    if (!isLead(at(0)) || left < 2) return 1;
    if (isDigit(at(1))) return left >= 4 && isLead(at(2)) && isDigit(at(3)) ? 4 : 1;
    return (at(1) >= 0x40 && at(1) <= 0x7E) || (at(1) >= 0x80 && at(1) <= 0xFE) ? 2 : 1;
}

/// Byte position of the first occurrence of needle that starts on a
/// character boundary, boundaries counted from `from`; npos when there is
/// none or `from` is past the end. An empty needle is found at `from`.
/// With ignoreCase, ASCII letters that are characters of their own compare
/// without regard to case; the bytes of longer characters compare exactly.
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from = 0, bool ignoreCase = false);

inline bool containsText(std::string_view text, std::string_view needle, bool ignoreCase = false) {
    return findText(text, needle, 0, ignoreCase) != std::string_view::npos;
}

// ---- UTF-8 and UTF-16 to text --------------------------------------------

/// UTF-8 as it is, or as the script engine's strings hold it: a character
/// outside the BMP as its UTF-16 surrogate pair, each half in a three-byte
/// form (as CESU-8 writes it). Read in that form, such a pair is the one
/// character and the four-byte form is taken too; a surrogate without its
/// other half stays malformed.
enum class Utf8Form { Standard, SurrogatePairs };

/// UTF-8 bytes to text. Decoding stops at the first NUL character; every
/// malformed sequence becomes '?'.
Text utf8ToGbk(std::string_view utf8, Utf8Form form = Utf8Form::Standard);

/// Appends the text form of utf8 to out, with the rules of utf8ToGbk. With
/// skipZeros every zero byte is left out first (a sequence cut by a zero
/// joins up again) and nothing stops the decoding. True when utf8 was
/// found to be all ASCII without a NUL (so valid UTF-8, which a reader then
/// need not check again); false says nothing either way.
bool appendUtf8AsGbk(Text& out, std::string_view utf8, bool skipZeros = false);

/// Whether converting text (either way) costs more than copying it, by its
/// first 4 KiB: more than one byte in 16 of them is outside printable ASCII
/// (20-7E), which every conversion copies in runs at memory speed. A
/// long text worth a second thread is one that does.
bool costsMoreThanACopy(std::string_view text);

/// Where utf8 may be cut into two that appendUtf8AsGbk, with or without
/// skipZeros, converts into the text of the whole: the first position at
/// or after `from` of a byte that is neither a continuation nor zero (no
/// sequence reaches past the bytes before it); npos when there is none.
/// Without skipZeros the bytes must hold no NUL (conversion stops there).
std::size_t utf8CutPoint(std::string_view utf8, std::size_t from);

/// Checks that bytes are UTF-8 (RFC 3629: no overlong form, no surrogate,
/// nothing past U+10FFFF) as they come, in pieces cut anywhere. It stops
/// at the first byte that no UTF-8 can have there, so that a reader can
/// give up on a message at once instead of at its end.
class Utf8Checker {
public:
    /// Reads the next piece; false when it (or an earlier one) holds a byte
    /// that makes the bytes no UTF-8. Once false, always false.
    bool feed(std::string_view piece);
    /// Whether the bytes so far end a character (no sequence left open);
    /// false too after a bad byte.
    bool complete() const { return m_bad == npos && m_need == 0; }
    /// Position of the bad byte from the first byte fed; for bytes that end
    /// inside a character (complete() false, feed never false), the
    /// position where that character starts. npos when neither.
    std::uint64_t badAt() const;
    static constexpr std::uint64_t npos = ~std::uint64_t{0};
    /// Starts over, as for a new message.
    void reset() { *this = Utf8Checker(); }
    /// Takes `size` bytes known to be whole characters of valid UTF-8 (the
    /// caller's decoding found no malformed sequence in them) without
    /// reading them; false when a character was open, and then they must be
    /// fed.
    bool skipValid(std::size_t size) {
        if (m_bad != npos || m_need != 0) return false;
        m_seen += size;
        return true;
    }

private:
    std::uint64_t m_seen = 0;      // bytes fed before the current piece's end
    std::uint64_t m_bad = npos;   // where the first bad byte was
    std::uint64_t m_lead = 0;      // where the open sequence started
    unsigned m_need = 0;           // continuations the open sequence still needs
    unsigned char m_low = 0x80;    // the range of the next continuation
    unsigned char m_high = 0xBF;
};

/// UTF-16 to text, up to the first zero unit; a lone surrogate becomes '?'.
Text utf16ToGbk(std::u16string_view utf16);

// ---- Text to UTF-8 and UTF-16 --------------------------------------------

/// Text to UTF-8. Conversion stops at the first NUL character; a malformed
/// byte, or a four-byte form that stands for no character, becomes U+FFFD.
std::string gbkToUtf8(std::string_view text, Utf8Form form = Utf8Form::Standard);

/// Appends the UTF-8 form of text's characters to out, with the rules of
/// gbkToUtf8, until a NUL or until a character ends at or past `limit`
/// bytes (a character is never cut). Returns the bytes used: text.size(),
/// the position of the NUL, or the end of the last character converted.
std::size_t appendGbkAsUtf8(std::string& out, std::string_view text, std::size_t limit = std::string_view::npos);

// ---- Text for a terminal ---------------------------------------------------

/// How appendGbkAsTerminalUtf8 writes a line break inside a text.
enum class LineBreaks {
    /// A CR LF pair, or an LF alone, as LF and kContinuedLineMark: every
    /// further physical line of one text starts with the mark. A CR alone
    /// is escaped (\r).
    Marked,
    /// Every CR as \r and every LF as \n: the text stays on one line.
    Escaped,
};

/// What starts every further physical line of one text (LineBreaks::Marked).
/// A log line starts with its time, a digit: no text can pass for another
/// line, nor for one of the program's own.
inline constexpr std::string_view kContinuedLineMark = "  | ";

/// appendGbkAsUtf8, for a terminal: characters that a terminal would act on
/// instead of showing them are written visibly escaped, so that no text
/// moves the cursor, recolours or retitles the terminal, or turns the
/// reading order around. C0 controls but TAB (TAB stays) and DEL as \x1b,
/// \x7f; C1 controls and the bidirectional embeddings, overrides and
/// isolates (U+202A-U+202E, U+2066-U+2069) as \u0085, \u202e; CR and LF as
/// `breaks` says. The rules of appendGbkAsUtf8 otherwise (up to a NUL or
/// `limit`, a CR LF pair never parted).
std::size_t appendGbkAsTerminalUtf8(std::string& out, std::string_view text, LineBreaks breaks,
                                    std::size_t limit = std::string_view::npos);

/// Where text may be cut into two that appendGbkAsTerminalUtf8 (and
/// appendGbkAsUtf8) converts into the form of the whole: the first position
/// at or after `from`, past at least two bytes, after two ASCII bytes of
/// which the second is no CR (no character reaches past that byte, and it
/// starts no CR LF pair); npos when there is none.
std::size_t gbkCutPoint(std::string_view text, std::size_t from);

/// Text to UTF-16, with the rules of gbkToUtf8 (characters outside the BMP
/// as surrogate pairs).
std::u16string gbkToUtf16(std::string_view text);

/// appendGbkAsUtf8 for UTF-16.
std::size_t appendGbkAsUtf16(std::u16string& out, std::string_view text,
                             std::size_t limit = std::string_view::npos);

/// The text form of a UTF-8 literal written in the source, e.g. gbk("连接").
/// Meant for constant texts; hot paths keep the result in a static.
inline Text gbk(std::string_view utf8Literal) { return utf8ToGbk(utf8Literal); }

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Text toText(const Bytes& b) { return Text(b.begin(), b.end()); }

}  // namespace tw
