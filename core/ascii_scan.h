// A fast scan over runs of ASCII text, shared by the code-page conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
inline constexpr std::uint64_t kLowBits = 0x0101010101010101ull;

// End of the run of ASCII bytes other than NUL that starts at i.
inline std::size_t asciiRunEnd(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    // 16 bytes at a time: a set high bit or a zero byte stops the scan.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))) != 0) break;
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // A set high bit, or a zero byte, stops the word-wise scan.
        if (((w & kHighBits) | ((w - kLowBits) & ~w & kHighBits)) != 0) break;
        i += 8;
    }
    while (i < n) {
        auto b = static_cast<unsigned char>(p[i]);
        if (b >= 0x80 || b == 0) break;
        ++i;
    }
    return i;
}

}  // namespace tw
