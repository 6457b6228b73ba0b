// The conversions between texts and UTF-8 / UTF-16, over the tables of
// core/cp936.h.
//
// Runs of ASCII are appended whole. Other characters go a block of input at
// a time: the output string is first given room for the most a block can
// give, written through a pointer, then cut to what was written, rather
// than grown character by character.
#include "core/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cp936.h"

namespace tw {
namespace {

// What a malformed sequence reads as. Written out as '?' (text) or U+FFFD
// (UTF-8, UTF-16): never as the code page's form of U+FFFD, which stands
// for a U+FFFD that was really there.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Input bytes per block: the room made for a block's worst case stays small.
constexpr std::size_t kBlock = 4096;
// An ASCII run this long is appended on its own.
constexpr std::size_t kLongAsciiRun = 256;

// Makes room for `most` more units at the end of out; returns where they go.
template <class String>
typename String::value_type* room(String& out, std::size_t most) {
    const std::size_t at = out.size();
    out.resize(at + most);
    return out.data() + at;
}

// Cuts out after what was written up to end.
template <class String>
void cut(String& out, const typename String::value_type* end) {
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// End of the run of ASCII bytes other than NUL from p[i] on, at most end.
std::size_t asciiRunEnd(const unsigned char* p, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a set high bit or a zero byte stops it. The
    // floods' payloads and hex lines are long ASCII runs, on the receive
    // path and in the terminal's writer alike. Without it, a flood through
    // tidewell-cli takes (bench/cli/compare_builds.py): 2,000,000 x 64 B
    // text 1.44x the time, 500,000 x 1 KiB binary 2.8x, one 64 MiB binary
    // 1.31x.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0) break;
        i += 16;
    }
#endif
    while (i < end && p[i] != 0 && p[i] < 0x80) ++i;
    return i;
}

// ---- Reading texts

struct Character {
    char32_t codePoint;  // kMalformed when the bytes stand for none
    std::size_t length;
};

char32_t fourByteCharacter(const CodePageView& page, std::uint32_t linear) {
    if (linear >= kSupplementaryLinear) {
        const std::uint32_t cp = 0x10000 + (linear - kSupplementaryLinear);
        return cp <= 0x10FFFF ? cp : kMalformed;
    }
    if (linear > kLastBmpLinear) return kMalformed;
    // The BMP's four-byte forms by linear index, 0 for a form without a
    // character: a load where the runs want a search, for the text of
    // random payloads, where such forms are common (the terminal's writer
    // on 500 x 256 KiB random binary, bench/cli/compare_builds.py: the
    // search takes 1.18x the time).
    static const std::unique_ptr<char16_t[]> characters = [&page] {
        auto table = std::make_unique<char16_t[]>(kLastBmpLinear + 1);
        for (const FourByteRun& run : page.runsByLinear)
            for (std::uint32_t k = 0; k < run.count && run.linear + k <= kLastBmpLinear; ++k)
                table[run.linear + k] = static_cast<char16_t>(run.codePoint + k);
        return table;
    }();
    const char16_t cp = characters[linear];
    return cp != 0 ? cp : kMalformed;
}

// The character that starts at text[i], a byte 80 or above.
Character readCharacter(const CodePageView& page, std::string_view text, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const std::size_t length = characterLength(text, i);
    if (length == 4) {
        const std::uint32_t linear = (((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
        return {fourByteCharacter(page, linear), 4};
    }
    if (length == 2) {
        if (const char32_t u = page.decode[(p[0] << 8) | p[1]]) return {u, 2};
    }
    // A byte alone; also the lead of a two-byte form without a character,
    // whose trail is then read on its own.
    const char32_t u = page.decode[p[0]];
    return {u != 0 ? u : kMalformed, 1};
}

void putAscii(std::string& out, const unsigned char* begin, const unsigned char* end) {
    out.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

void putAscii(std::u16string& out, const unsigned char* begin, const unsigned char* end) {
    std::copy(begin, end, room(out, static_cast<std::size_t>(end - begin)));
}

char* put(char* w, char32_t cp, Utf8Form form) {
    if (cp == kMalformed) cp = 0xFFFD;
    if (cp >= 0x10000 && form == Utf8Form::SurrogatePairs) {
        w = put(w, 0xD800 + ((cp - 0x10000) >> 10), form);
        cp = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    }
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

char16_t* put(char16_t* w, char32_t cp, Utf8Form) {
    if (cp == kMalformed) cp = 0xFFFD;
    if (cp < 0x10000) {
        *w++ = static_cast<char16_t>(cp);
    } else {
        *w++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        *w++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    return w;
}

// ---- Texts for a terminal

// End of the run from p[i] on (at most end) of bytes that a terminal shows
// as they are: ASCII 20-7E.
std::size_t printableRunEnd(const unsigned char* p, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
    // Sixteen at a time, as asciiRunEnd: log lines are mostly such runs.
    // Without it (the loop after it alone), a flood through tidewell-cli
    // takes (bench/cli/compare_builds.py, 11 runs): 200,000 x 1 KiB binary
    // 1.87x the time (its hex lines), 2,000,000 x 64 B text 1.04x.
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    while (i + 16 <= end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // A byte 80 or above is negative: below the space too.
        const int stops = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
        if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
        i += 16;
    }
#endif
    while (i < end && p[i] >= 0x20 && p[i] < 0x7F) ++i;
    return i;
}

// C1 controls and the bidirectional embeddings, overrides and isolates.
bool actsOnTerminal(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

constexpr char kHexDigits[] = "0123456789abcdef";

char* putEscape(char* w, char kind, std::uint32_t value, int digits) {
    *w++ = '\\';
    *w++ = kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *w++ = kHexDigits[(value >> shift) & 0xF];
    return w;
}

char* putByteEscape(char* w, unsigned b) {
    w[0] = '\\';
    w[1] = 'x';
    w[2] = kHexDigits[b >> 4];
    w[3] = kHexDigits[b & 0xF];
    return w + 4;
}

// Output bytes one input byte can give at the most: an LF gives LF and the
// mark; a control byte its four-byte escape.
constexpr std::size_t kMostPerTerminalByte = 1 + kContinuedLineMark.size();
// A run of printable bytes this long is appended on its own; shorter ones
// are copied among the other bytes of a block of this many.
constexpr std::size_t kLongPrintableRun = 64;
constexpr std::size_t kMixedBlock = 512;

// The terminal's form of an ASCII byte, packed from the low end of a word:
// the byte, its escape, or an escaped line break (four bytes at the most,
// written with one store), and its length in the top byte; length 0 for
// what needs a look at the bytes around it (a NUL ends the text, a CR may
// start a CR LF pair, a marked LF is longer).
using AsciiForms = std::array<std::uint64_t, 128>;

AsciiForms makeAsciiForms(LineBreaks breaks) {
    AsciiForms forms{};
    for (unsigned b = 0; b < 128; ++b) {
        char bytes[4] = {};
        char* w = bytes;
        if ((b >= 0x20 && b < 0x7F) || b == '\t') {
            *w++ = static_cast<char>(b);
        } else if (b == '\n' || b == '\r') {
            if (breaks == LineBreaks::Escaped) {
                *w++ = '\\';
                *w++ = b == '\n' ? 'n' : 'r';
            }
        } else if (b != 0) {
            w = putByteEscape(w, b);
        }
        std::uint64_t form = static_cast<std::uint64_t>(w - bytes) << 56;
        for (int k = 0; k < w - bytes; ++k) form |= std::uint64_t{static_cast<unsigned char>(bytes[k])} << (8 * k);
        forms[b] = form;
    }
    return forms;
}

const std::uint64_t* asciiForms(LineBreaks breaks) {
    static const AsciiForms marked = makeAsciiForms(LineBreaks::Marked);
    static const AsciiForms escaped = makeAsciiForms(LineBreaks::Escaped);
    return (breaks == LineBreaks::Marked ? marked : escaped).data();
}

std::uint64_t littleEndian(std::uint64_t x) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(x);
    return x;
}

std::uint32_t littleEndian(std::uint32_t x) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(x);
    return x;
}

// The UTF-8 of a BMP character packed from the low end of a word, its
// length in the top byte.
std::uint32_t terminalForm(char32_t cp) {
    unsigned char bytes[4];
    const auto length = static_cast<std::uint32_t>(put(reinterpret_cast<char*>(bytes), cp, Utf8Form::Standard) -
                                                   reinterpret_cast<char*>(bytes));
    std::uint32_t form = length << 24;
    for (std::uint32_t k = 0; k < length; ++k) form |= std::uint32_t{bytes[k]} << (8 * k);
    return form;
}

// The terminal's forms of the two-byte forms, by ((lead - 80) << 8) |
// trail, and of the BMP's four-byte forms, by linear index: the UTF-8
// packed from the low end, its length in the top byte. An entry is filled
// when its form is first met, so that no text pays for characters it does
// not hold (0: not met yet; kReadAlone: readCharacter reads it, being no
// character, one outside the BMP or one that a terminal acts on). Whoever
// fills an entry fills in the same: relaxed loads and stores suffice.
constexpr std::uint32_t kReadAlone = 1;
std::atomic<std::uint32_t> twoByteTerminalForms[0x8000];
std::atomic<std::uint32_t> fourByteTerminalForms[kLastBmpLinear + 1];

std::uint32_t twoByteTerminalForm(const CodePageView& page, unsigned code) {
    const unsigned lead = code >> 8, trail = code & 0xFF;
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail == 0x7F || trail == 0xFF) return kReadAlone;
    const char32_t cp = page.decode[code];
    return cp == 0 || cp >= 0x10000 || actsOnTerminal(cp) ? kReadAlone : terminalForm(cp);
}

std::uint32_t fourByteTerminalForm(const CodePageView& page, std::uint32_t linear) {
    const char32_t cp = fourByteCharacter(page, linear);
    return cp == kMalformed || actsOnTerminal(cp) ? kReadAlone : terminalForm(cp);
}

// The form that an entry of a table of learnt forms holds, learnt first
// when it is not met yet (0).
template <class Learn>
inline std::uint32_t learntForm(std::atomic<std::uint32_t>& entry, Learn learn) {
    std::uint32_t form = entry.load(std::memory_order_relaxed);
    if (form == 0) [[unlikely]]
        entry.store(form = learn(), std::memory_order_relaxed);
    return form;
}

// Writes the form that entry holds, learning it first when it is not met
// yet; returns its length (0, with nothing written: readCharacter reads it).
template <class Learn>
inline std::uint32_t putLearnt(char*& w, std::atomic<std::uint32_t>& entry, Learn learn) {
    const std::uint32_t form = learntForm(entry, learn);
    if ((form >> 24) == 0) return 0;
    const std::uint32_t bytes = littleEndian(form);
    std::memcpy(w, &bytes, 4);
    w += form >> 24;
    return form >> 24;
}

// Output units one input byte can give at the most: three UTF-8 bytes (a
// lone byte 80 is the euro sign; a two-byte form outside the BMP written
// as a surrogate pair is six), one UTF-16 unit.
template <class Char>
constexpr std::size_t kMostPerTextByte = sizeof(Char) == 1 ? 3 : 1;

template <class String>
std::size_t appendDecoded(String& out, std::string_view text, std::size_t limit, Utf8Form form = Utf8Form::Standard) {
    using Char = typename String::value_type;
    const CodePageView& page = codePage();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t end = std::min(n, limit);
    std::size_t i = 0;
    while (i < end && p[i] != 0) {
        // ASCII that is the rest of the text, or a long run of it, is
        // appended as it is.
        if (const std::size_t ascii = asciiRunEnd(p, i, end); ascii == end || ascii - i >= kLongAsciiRun) {
            putAscii(out, p + i, p + ascii);
            i = ascii;
            continue;
        }
        // The other bytes a block at a time, the short runs of ASCII among
        // them too (a log line's time alternates digits and characters):
        // the block's room is made once. Its last character may run 3
        // bytes past it.
        const std::size_t stop = std::min(end, i + kBlock);
        Char* w = room(out, kMostPerTextByte<Char> * (stop + 3 - i));
        while (i < stop) {
            if (p[i] < 0x80) {
                if (p[i] == 0) break;
                const std::size_t ascii = asciiRunEnd(p, i, stop);
                w = std::copy(p + i, p + ascii, w);
                i = ascii;
                continue;
            }
            // A two-byte form's character (most of a Chinese text) without
            // a call: as UTF-16 its unit from the table of forms, as UTF-8
            // the form learnt for the terminal (what a terminal acts on is
            // left to readCharacter, which writes it alike here).
            if (const unsigned b = p[i], b1 = i + 1 < n ? p[i + 1] : 0;
                b - 0x81u < 0x7Eu && (b1 - 0x40u < 0x3Fu || b1 - 0x80u < 0x7Fu)) {
                const unsigned code = (b << 8) | b1;
                if constexpr (sizeof(Char) == 2) {
                    if (const char32_t u = page.decode[code]; u - 1 < 0xFFFFu) {
                        *w++ = static_cast<Char>(u);
                        i += 2;
                        continue;
                    }
                } else if (form == Utf8Form::Standard &&
                           putLearnt(w, twoByteTerminalForms[code - 0x8000], [&] { return twoByteTerminalForm(page, code); })) {
                    i += 2;
                    continue;
                }
            }
            const Character c = readCharacter(page, text, i);
            w = put(w, c.codePoint, form);
            i += c.length;
        }
        cut(out, w);
    }
    return i;
}

// ---- Writing texts

char* putFourBytes(char* w, std::uint32_t linear) {
    *w++ = static_cast<char>(0x81 + linear / 12600);
    *w++ = static_cast<char>(0x30 + linear / 1260 % 10);
    *w++ = static_cast<char>(0x81 + linear / 10 % 126);
    *w++ = static_cast<char>(0x30 + linear % 10);
    return w;
}

char* putTwoBytes(char* w, std::uint16_t code) {
    *w++ = static_cast<char>(code >> 8);
    *w++ = static_cast<char>(code & 0xFF);
    return w;
}

// Writes the text form of cp: 936's, else GB18030's two-byte form, else its
// four-byte form; '?' for what is no character. At most 4 bytes.
char* putCharacter(char* w, const CodePageView& page, char32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x10000) {
        if (const std::uint16_t code = page.encode[cp]) {
            if (code < 0x100) {
                *w++ = static_cast<char>(code);
                return w;
            }
            return putTwoBytes(w, code);
        }
        const auto runs = page.runsByCodePoint;
        auto after = std::upper_bound(runs.begin(), runs.end(), cp,
                                      [](char32_t c, const FourByteRun& r) { return c < r.codePoint; });
        if (after != runs.begin() && cp < char32_t{(after - 1)->codePoint} + (after - 1)->count)
            return putFourBytes(w, (after - 1)->linear + (cp - (after - 1)->codePoint));
        *w++ = '?';  // surrogates, and the few private-use characters neither form holds
    } else if (cp <= 0x10FFFF) {
        const auto pairs = page.pairs;
        auto at = std::lower_bound(pairs.begin(), pairs.end(), cp,
                                   [](const SupplementaryPair& p, char32_t c) { return p.codePoint < c; });
        if (at != pairs.end() && at->codePoint == cp) return putTwoBytes(w, at->code);
        return putFourBytes(w, kSupplementaryLinear + (cp - 0x10000));
    } else {
        *w++ = '?';
    }
    return w;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Reads the UTF-8 sequence whose lead byte (80 or above) is at s[i],
// advancing i. A malformed sequence reads as kMalformed and uses up its
// longest malformed prefix, at least one byte.
char32_t readUtf8(std::string_view s, std::size_t& i, Utf8Form form) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    int need;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kMalformed;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size() || !isContinuation(at(j))) {
            i = j;
            return kMalformed;
        }
        cp = (cp << 6) | (at(j) & 0x3F);
    }
    i = j;
    if (cp < min || cp > 0x10FFFF) return kMalformed;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        // A high surrogate followed by the three-byte form of a low one.
        if (form == Utf8Form::SurrogatePairs && cp <= 0xDBFF && i + 2 < s.size() && at(i) == 0xED &&
            at(i + 1) >= 0xB0 && at(i + 1) <= 0xBF && isContinuation(at(i + 2))) {
            const char32_t low = 0xDC00 | ((at(i + 1) & 0x0F) << 6) | (at(i + 2) & 0x3F);
            i += 3;
            return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        return kMalformed;
    }
    return cp;
}

// Text bytes one UTF-8 byte can give at the most: a two-byte UTF-8 form
// may have a four-byte text form.
constexpr std::size_t kMostPerUtf8Byte = 2;
// Room past a block's worst case: a sequence may end 3 bytes past the
// block, and the mapped bytes after one are stored 64 at a time.
constexpr std::size_t kUtf8Slack = 2 * 64 + 64;

#if defined(__SSE2__)
// The UTF-8 reader's 64-byte windows (appendUtf8Span, whose comment gives
// what they pay: without them a random flood takes 1.54x to 1.59x the
// time).

// Bytes that may start a sequence of two or more (C2-F4).
inline unsigned leadBytes(__m128i v) {
    const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x32)), x)));
}

// Every byte as the text it stands for when it is no lead: ASCII as it is,
// any other byte (a continuation without its lead, C0, C1, F5-FF) '?'.
inline __m128i oneToOne(__m128i v) {
    const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    return _mm_or_si128(_mm_andnot_si128(high, v), _mm_and_si128(high, _mm_set1_epi8('?')));
}

// The reader's windows: 64 bytes.
constexpr std::size_t kWindow = 64;

// Bit k set for p[k] (k < 64) when it is a lead with a continuation after it.
inline std::uint64_t leadsWithContinuation(const unsigned char* p) {
    std::uint64_t leads = 0;
    for (std::size_t k = 0; k < kWindow; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(after, _mm_set1_epi8(static_cast<char>(0xC0))),
                                                    _mm_set1_epi8(static_cast<char>(0x80)));
        leads |= std::uint64_t{leadBytes(v) & static_cast<unsigned>(_mm_movemask_epi8(continuation))} << k;
    }
    return leads;
}

// Writes the 64 bytes from p mapped one to one.
inline void putMapped(char* w, const unsigned char* p) {
    for (std::size_t k = 0; k < kWindow; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k),
                         oneToOne(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k))));
}
#endif

bool isLead(unsigned b) { return b - 0xC2u <= 0xF4u - 0xC2u; }

// The text form of every BMP character, its bytes packed from the low end
// ('?' for none): one load for a character of any form, where the tables
// of the code page want a search for the four-byte ones (most characters of
// U+0080-U+07FF, which random bytes hit often). An entry is filled when its
// character is first met (0: not met yet; every form is non-zero), so that
// no text pays for characters it does not hold; whoever fills an entry
// fills in the same, so relaxed loads and stores suffice.
std::atomic<std::uint32_t> bmpForms[0x10000];

std::uint32_t bmpForm(const CodePageView& page, char32_t cp) {
    return learntForm(bmpForms[cp], [&] {
        unsigned char bytes[4] = {};
        const auto* end = reinterpret_cast<unsigned char*>(putCharacter(reinterpret_cast<char*>(bytes), page, cp));
        std::uint32_t form = 0;
        for (const unsigned char* b = bytes; b < end; ++b) form |= std::uint32_t{*b} << (8 * (b - bytes));
        return form;
    });
}

// A well-formed character of two or three UTF-8 bytes that has a two-byte
// text form (Chinese, and most of any script's text) at p[0], told by one
// compare of its bytes and written; returns the bytes used, 0 for any
// other sequence. Three more bytes must be at hand.
inline std::size_t putTwoByteForm(char*& w, const unsigned char* p, const CodePageView& page) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    x = littleEndian(x);
    char32_t cp;
    std::size_t length;
    if ((x & 0xC0C0F0) == 0x8080E0) {
        cp = ((x & 0x0F) << 12) | ((x & 0x3F00) >> 2) | ((x >> 16) & 0x3F);
        if (cp < 0x800 || cp - 0xD800 < 0x800) return 0;
        length = 3;
    } else if ((x & 0xC0E0) == 0x80C0) {
        cp = ((x & 0x1F) << 6) | ((x >> 8) & 0x3F);
        length = 2;
    } else {
        return 0;
    }
    const std::uint16_t code = page.encode[cp];
    if (code < 0x100) return 0;
    w = putTwoBytes(w, code);
    return length;
}

// Reads the sequence that starts with a lead at p[0], with three more bytes
// at hand, and writes its text; without a branch on what the bytes are (in
// random bytes every outcome is as likely as the next). The rules are
// readUtf8's: a malformed sequence uses up its bytes up to the first one
// that is no continuation, and all of them when it is complete. Returns
// the bytes used, or 0, with nothing written, for what readUtf8 must read:
// a character outside the BMP, a surrogate in the script engine's form.
inline std::size_t putSequence(char*& w, const unsigned char* p, const CodePageView& page, Utf8Form form) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    x = littleEndian(x);
    const unsigned b0 = x & 0xFF;
    const unsigned need = 1 + (b0 >= 0xE0) + (b0 >= 0xF0);
    // A zero byte for each continuation after the lead; the first that is
    // no continuation ends the sequence.
    const std::uint32_t marks = ((x >> 8) & 0xC0C0C0) ^ 0x808080;
    const unsigned have = static_cast<unsigned>(__builtin_ctz(marks | 0x1000000)) >> 3;
    const unsigned complete = have >= need;
    // The sequence's bytes at the top of a word, six bits of each (and the
    // lead's bits above them, cut off by the length).
    const std::uint32_t top = __builtin_bswap32(x) >> (8 * (3 - need));
    const char32_t cp = ((top & 0x3F) | ((top >> 2) & 0xFC0) | ((top >> 4) & 0x3F000) | ((top >> 6) & 0xFC0000)) &
                        ((1u << (5 * need + 6)) - 1);
    static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    const unsigned surrogate = cp - 0xD800 < 0x800;
    const unsigned valid = complete & (cp >= kLeast[need]) & (cp <= 0x10FFFF) & !surrogate;
    if (valid & (cp >= 0x10000)) [[unlikely]]
        return 0;
    if (form == Utf8Form::SurrogatePairs && (complete & (need == 2) & surrogate)) return 0;
    // '?' is its own form: the load needs no branch on validity.
    const std::uint32_t text = bmpForm(page, valid ? cp : U'?');
    const std::uint32_t bytes = littleEndian(text);
    std::memcpy(w, &bytes, 4);
    const unsigned t0 = text & 0xFF, t1 = (text >> 8) & 0xFF;
    w += 1 + (t0 >= 0x81) * (1 + 2 * (t1 - 0x30u < 10u));
    return 1 + (have < need ? have : need);
}

// Appends the text of utf8[0..n), which holds no NUL. A byte that is no
// lead maps one to one (ASCII to itself, the rest to '?'), and so does a
// lead without a continuation after it (malformed alone); a lead's
// sequence uses up only continuations, never another lead. So the input
// goes 64 bytes at a time: the 64 are written mapped, then at each lead
// that has a continuation after it (the mask says where) its sequence is
// read, a run of characters with two-byte forms one after the other, and
// the bytes after it are mapped again where they now go. No position waits
// for the reading of the sequence before it, which in random bytes is what
// a reader one sequence after the other waits on; and the loop over a
// window's leads, whose count nothing foretells, ends once per 64 bytes
// (random bytes hold about three such leads in 64). Near the end, and for
// what is rare, readUtf8 does it. Without the windows (the loop after them
// alone), a flood through tidewell-cli takes (bench/cli/compare_builds.py,
// 11 runs): 50,000 x 1 KiB random binary 1.54x the time, 1,000 x 256 KiB
// random binary 1.59x; with windows of 16 bytes, the latter 1.31x.
void appendUtf8Span(Text& out, const unsigned char* const p, const std::size_t n, Utf8Form form) {
    const CodePageView& page = codePage();
    const std::string_view all(reinterpret_cast<const char*>(p), n);
    std::size_t i = 0;
    while (i < n) {
        // ASCII that is the rest of the input, or a long run of it, is
        // appended as it is (the text of most text messages).
        if (const std::size_t ascii = asciiRunEnd(p, i, n); ascii == n || ascii - i >= kLongAsciiRun) {
            out.append(all.data() + i, ascii - i);
            i = ascii;
            continue;
        }
        const std::size_t stop = std::min(n, i + kBlock);
        // Where a run of characters stops: within the block, with the
        // three bytes after a lead at hand.
        const std::size_t chainEnd = std::min(stop, n - std::min<std::size_t>(n, 3));
        char* w = room(out, kMostPerUtf8Byte * (stop - i) + kUtf8Slack);
        // Writes the text of the sequence that the lead at p[at] starts (a
        // lead with three more bytes at hand); returns the bytes used.
        const auto putLead = [&](std::size_t at) -> std::size_t {
            const char* const before = w;
            const std::size_t used = putSequence(w, p + at, page, form);
            if (used == 0) {
                std::size_t end = at;
                w = putCharacter(w, page, readUtf8(all, end, form));
                return end - at;
            }
            if (w - before != 2 || used == 1) return used;
            // A character with a two-byte text form (Chinese, and most of
            // any script's text): such characters go on one after the
            // other, and so does the ASCII among them (a digit, a space, a
            // JSON's quotes).
            std::size_t end = at + used;
            while (end < chainEnd) {
                if (p[end] < 0x80) {
                    *w++ = static_cast<char>(p[end++]);
                    continue;
                }
                const std::size_t more = putTwoByteForm(w, p + end, page);
                if (more == 0) break;
                end += more;
            }
            return end - at;
        };
#if defined(__SSE2__)
        // Each window lies within the block (the room is the block's), and
        // the 64 bytes from any of its positions are in the input. (Their
        // figure is in the comment above this function.)
        while (i + kWindow <= stop && n - i >= 2 * kWindow + 16) {
            std::uint64_t leads = leadsWithContinuation(p + i);
            putMapped(w, p + i);
            std::size_t next = 0;  // the first byte of the window not yet written
            while (leads != 0) {
                const std::size_t lead = static_cast<std::size_t>(__builtin_ctzll(leads));
                w += lead - next;  // the mapped bytes before it are in place
                next = lead + putLead(i + lead);
                if (next >= kWindow) break;
                // Leads that a run of characters (or the script engine's
                // surrogate pair) used up are done; the bytes after it are
                // mapped again where they now go.
                leads &= ~std::uint64_t{0} << next;
                putMapped(w, p + i + next);
            }
            if (next < kWindow) {
                w += kWindow - next;
                next = kWindow;
            }
            i += next;
        }
#endif
        while (i < stop) {
            const unsigned b = p[i];
            if (!isLead(b)) {
                *w++ = b < 0x80 ? static_cast<char>(b) : '?';
                ++i;
            } else if (n - i >= 4) {
                i += putLead(i);
            } else {
                w = putCharacter(w, page, readUtf8(all, i, form));
            }
        }
        cut(out, w);
    }
}

// Bytes at the end of utf8 that begin a sequence which the end cuts short
// (a lead and fewer continuations than it needs); 0 when there are none.
std::size_t cutSequenceTail(const unsigned char* p, std::size_t n) {
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const unsigned b = p[n - k];
        if (isContinuation(static_cast<unsigned char>(b))) continue;
        if (!isLead(b)) return 0;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return need > k ? k : 0;
    }
    return 0;
}

// True when utf8 is all ASCII without a NUL.
bool appendUtf8Text(Text& out, std::string_view utf8, Utf8Form form) {
    // ASCII to the end, the text of most messages: one pass.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t ascii = asciiRunEnd(p, 0, utf8.size());
    if (ascii == utf8.size() || p[ascii] == 0) {
        out.append(utf8.data(), ascii);
        return ascii == utf8.size();
    }
    const std::size_t nul = utf8.find('\0', ascii);
    appendUtf8Span(out, p, nul == std::string_view::npos ? utf8.size() : nul, form);
    return false;
}

// The zero bytes left out: the runs between them are gathered into a small
// buffer and decoded from there. A sequence that the buffer's end cuts short
// waits at its start for the bytes of the next fill (a lead always starts a
// sequence, so decoding up to it and on from it reads as one pass would).
void appendUtf8SkippingZeros(Text& out, std::string_view utf8) {
    constexpr std::size_t kGather = 16u << 10;
    unsigned char gathered[kGather];
    std::size_t held = 0;
    const char* at = utf8.data();
    const char* const end = at + utf8.size();
    while (at < end || held > 0) {
        while (at < end && held < kGather) {
            const std::size_t want = std::min<std::size_t>(kGather - held, static_cast<std::size_t>(end - at));
            const void* zero = std::memchr(at, 0, want);
            const std::size_t run = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - at) : want;
            std::memcpy(gathered + held, at, run);
            held += run;
            at += run;
            while (at < end && *at == 0) ++at;
        }
        const std::size_t tail = at < end ? cutSequenceTail(gathered, held) : 0;
        appendUtf8Span(out, gathered, held - tail, Utf8Form::Standard);
        std::memmove(gathered, gathered + held - tail, tail);
        held = tail;
        if (at >= end && tail == 0) break;
    }
}

}  // namespace

Text utf8ToGbk(std::string_view utf8, Utf8Form form) {
    Text out;
    appendUtf8Text(out, utf8, form);
    return out;
}

bool appendUtf8AsGbk(Text& out, std::string_view utf8, bool skipZeros) {
    if (!skipZeros) return appendUtf8Text(out, utf8, Utf8Form::Standard);
    appendUtf8SkippingZeros(out, utf8);
    return false;
}

bool costsMoreThanACopy(std::string_view text) {
    const std::string_view sample = text.substr(0, 4096);
    std::size_t others = 0;
    for (const char c : sample) others += static_cast<unsigned char>(c) - 0x20u >= 0x5Fu;
    return others * 16 > sample.size();
}

std::size_t utf8CutPoint(std::string_view utf8, std::size_t from) {
    for (std::size_t k = from; k < utf8.size(); ++k) {
        const auto b = static_cast<unsigned char>(utf8[k]);
        if (b != 0 && !isContinuation(b)) return k;
    }
    return std::string_view::npos;
}

bool Utf8Checker::feed(std::string_view piece) {
    if (m_bad != npos) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size();
    std::size_t i = 0;
    while (i < n) {
        if (m_need == 0) {
            // Between characters. A whole sequence of the forms most text
            // has (two bytes, or three with no edge case: most scripts,
            // Chinese) goes by at once; ASCII in runs (a NUL is a character
            // too, which a run stops at).
            const unsigned b = p[i];
            if (b < 0x80) {
                i = i + 1 < n && p[i + 1] != 0 && p[i + 1] < 0x80 ? asciiRunEnd(p, i + 1, n) : i + 1;
                continue;
            }
            if (i + 2 < n) {
                const bool c1 = (p[i + 1] & 0xC0) == 0x80, c2 = (p[i + 2] & 0xC0) == 0x80;
                if (b >= 0xC2 && b <= 0xDF && c1) {
                    i += 2;
                    continue;
                }
                if (b >= 0xE1 && b <= 0xEF && b != 0xED && c1 && c2) {
                    i += 3;
                    continue;
                }
            }
            m_lead = m_seen + i;
            // The second byte's range rules out overlong forms, surrogates
            // and what lies past U+10FFFF (RFC 3629, section 4).
            m_low = 0x80, m_high = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                m_need = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                m_need = 2;
                if (b == 0xE0) m_low = 0xA0;
                if (b == 0xED) m_high = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                m_need = 3;
                if (b == 0xF0) m_low = 0x90;
                if (b == 0xF4) m_high = 0x8F;
            } else {
                m_bad = m_seen + i;
                return false;
            }
            ++i;
            continue;
        }
        const unsigned b = p[i];
        if (b < m_low || b > m_high) {
            m_bad = m_seen + i;
            return false;
        }
        m_low = 0x80, m_high = 0xBF;
        --m_need;
        ++i;
    }
    m_seen += n;
    return true;
}

std::uint64_t Utf8Checker::badAt() const {
    if (m_bad != npos) return m_bad;
    return m_need > 0 ? m_lead : npos;
}

Text utf16ToGbk(std::u16string_view utf16) {
    const CodePageView& page = codePage();
    Text out;
    std::size_t i = 0;
    while (i < utf16.size() && utf16[i] != 0) {
        const std::size_t stop = std::min(utf16.size(), i + kBlock);
        char* w = room(out, 4 * (stop + 1 - i));  // a unit gives 4 bytes at the most
        for (; i < stop && utf16[i] != 0; ++i) {
            const char16_t u = utf16[i];
            char32_t cp = u;
            if (u >= 0xD800 && u <= 0xDFFF) {
                if (u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
                    cp = 0x10000 + ((u - 0xD800) << 10) + (utf16[++i] - 0xDC00);
                else
                    cp = kMalformed;
            }
            w = putCharacter(w, page, cp);
        }
        cut(out, w);
    }
    return out;
}

std::string gbkToUtf8(std::string_view text, Utf8Form form) {
    std::string out;
    appendDecoded(out, text, std::string_view::npos, form);
    return out;
}

std::size_t appendGbkAsUtf8(std::string& out, std::string_view text, std::size_t limit) {
    return appendDecoded(out, text, limit);
}

std::size_t gbkCutPoint(std::string_view text, std::size_t from) {
    // A byte below 80 after another one is a character of its own: a
    // trail, or the second or fourth byte of a four-byte form, follows a
    // byte 81 or above (core/text.h: characterLength).
    for (std::size_t k = std::max<std::size_t>(from, 2); k < text.size(); ++k) {
        const auto last = static_cast<unsigned char>(text[k - 1]);
        if (last < 0x80 && last != '\r' && static_cast<unsigned char>(text[k - 2]) < 0x80) return k;
    }
    return std::string_view::npos;
}

std::size_t appendGbkAsTerminalUtf8(std::string& out, std::string_view text, LineBreaks breaks, std::size_t limit) {
    const CodePageView& page = codePage();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t end = std::min(n, limit);
    const std::uint64_t* const ascii = asciiForms(breaks);
    // Writes what the byte at p[at] starts, which is not printable; returns
    // the bytes it used, 0 for a NUL (the end).
    const auto putOther = [&](char*& w, std::size_t at) -> std::size_t {
        const unsigned b = p[at];
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
            if (b == 0) return 0;
            w = putByteEscape(w, b);
            return 1;
        }
        if (b >= 0x80) {
            const Character c = readCharacter(page, text, at);
            w = actsOnTerminal(c.codePoint) ? putEscape(w, 'u', c.codePoint, 4) : put(w, c.codePoint, Utf8Form::Standard);
            return c.length;
        }
        if (b == '\t') {
            *w++ = '\t';
            return 1;
        }
        if (b == 0x7F) {
            w = putByteEscape(w, b);
            return 1;
        }
        if (breaks == LineBreaks::Escaped) {
            *w++ = '\\';
            *w++ = b == '\n' ? 'n' : 'r';
            return 1;
        }
        if (b == '\n' || (at + 1 < n && p[at + 1] == '\n')) {
            *w++ = '\n';
            w = std::copy(kContinuedLineMark.begin(), kContinuedLineMark.end(), w);
            return b == '\r' ? 2 : 1;
        }
        *w++ = '\\';
        *w++ = 'r';
        return 1;
    };
    std::size_t i = 0;
    while (i < end) {
        const std::size_t run = printableRunEnd(p, i, end);
        if (run - i >= kLongPrintableRun || run == end) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        // Mixed bytes (a binary payload's text is mostly short runs between
        // controls), a small block at a time: room made once per block, not
        // once per run.
        const std::size_t stop = std::min(end, i + kMixedBlock);
        char* w = room(out, kMostPerTerminalByte * (stop + 3 - i) + 32);
        // Every byte through the tables above, one after the other, with a
        // branch only for what is rare: in the text of random bytes a
        // control comes every few bytes, and which byte is one is as likely
        // as the next. Without the tables (every byte but the printable ones
        // through putOther), a flood through tidewell-cli takes
        // (bench/cli/compare_builds.py, 11 runs): 500,000 Chinese live
        // comments 1.14x the time, 1,000 x 256 KiB random binary 1.20x.
        // The bytes that a character of four may start are in the input.
        const std::size_t tablesEnd = std::min(stop, n - std::min<std::size_t>(n, 3));
        while (i < tablesEnd) {
            const unsigned b = p[i];
            if (b < 0x80) {
                const std::uint64_t form = ascii[b];
                const auto bytes = static_cast<std::uint32_t>(littleEndian(form));
                std::memcpy(w, &bytes, 4);
                w += form >> 56;
                if ((form >> 56) != 0) [[likely]] {
                    ++i;
                    continue;
                }
            } else if (const unsigned b1 = p[i + 1]; b1 - 0x30u >= 10u) {
                const unsigned code = (b << 8) | b1;
                if (putLearnt(w, twoByteTerminalForms[code - 0x8000], [&] { return twoByteTerminalForm(page, code); })) {
                    i += 2;
                    continue;
                }
            } else if (p[i + 2] - 0x81u < 0x7Eu && p[i + 3] - 0x30u < 10u) {
                const std::uint32_t linear =
                    (((b - 0x81u) * 10 + (b1 - 0x30u)) * 126 + (p[i + 2] - 0x81u)) * 10 + (p[i + 3] - 0x30u);
                if (linear <= kLastBmpLinear &&
                    putLearnt(w, fourByteTerminalForms[linear], [&] { return fourByteTerminalForm(page, linear); })) {
                    i += 4;
                    continue;
                }
            }
            // A NUL (the end: putOther uses none of it), a CR that may start
            // a CR LF pair, a marked LF, and what the tables leave to
            // readCharacter.
            const std::size_t used = putOther(w, i);
            if (used == 0) break;
            i += used;
        }
        while (i < stop && i >= tablesEnd) {
            const unsigned b = p[i];
            if (b >= 0x20 && b < 0x7F) {
                *w++ = static_cast<char>(b);
                ++i;
            } else if (const std::size_t used = putOther(w, i)) {
                i += used;
            } else {
                break;
            }
        }
        cut(out, w);
        if (i < stop) return i;  // at a NUL
    }
    return i;
}

std::u16string gbkToUtf16(std::string_view text) {
    std::u16string out;
    appendDecoded(out, text, std::string_view::npos);
    return out;
}

std::size_t appendGbkAsUtf16(std::u16string& out, std::string_view text, std::size_t limit) {
    return appendDecoded(out, text, limit);
}

}  // namespace tw
