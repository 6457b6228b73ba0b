/*
 * Evicts the cache lines a buffer touches by stepping through it line by line, with clflushopt
 * where CPUID reports it and clflush otherwise; on processors other than x86 it does nothing.
 */
#include "cli/cache_lines.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TW_EVICT_LINES 1
#endif

namespace tw::cli {

namespace {

#ifdef TW_EVICT_LINES
constexpr std::uintptr_t kCacheLine = 64;

__attribute__((target("clflushopt"))) void evictLinesOpt(std::uintptr_t from, std::uintptr_t to) {
    for (std::uintptr_t p = from; p < to; p += kCacheLine) _mm_clflushopt(reinterpret_cast<void*>(p));
}

void evictLinesPlain(std::uintptr_t from, std::uintptr_t to) {
    for (std::uintptr_t p = from; p < to; p += kCacheLine) _mm_clflush(reinterpret_cast<const void*>(p));
}

bool hasClflushopt() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 23)) != 0;
}
#endif

}  // namespace

void evictFromCaches(const void* data, std::size_t size) {
#ifdef TW_EVICT_LINES
    // Without this, the rounding below would still evict one line for an unaligned pointer.
    if (size == 0) return;
    static const bool opt = hasClflushopt();
    // Rounded down, or the last line could be missed: 0x20 bytes at 0x1030 end at 0x1050, and
    // stepping from 0x1030 would skip the line at 0x1040.
    const auto from = reinterpret_cast<std::uintptr_t>(data) & ~(kCacheLine - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(data) + size;
    if (opt)
        evictLinesOpt(from, to);
    else
        evictLinesPlain(from, to);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace tw::cli
