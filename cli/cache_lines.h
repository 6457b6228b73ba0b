// Handing a buffer's memory back between threads.
//
// Two threads that pass buffers back and forth (one fills a buffer, the
// other reads it, then the first fills it again) move every cache line of
// it from core to core twice. The filling side's stores stall until each
// line has been taken back from the reader's core, and when the two cores
// share no cache that costs more than building the bytes did. A reader that
// drops what it has read from the caches leaves the lines in memory only,
// where the filler's sequential stores are prefetched.
//
// What it pays, tidewell-cli printing 2,000,000 text messages of 64 bytes
// from bench/peers/flood_server.py, whole runs paired with a build whose
// eviction does nothing (median time without it / with it): 1.12x and 1.58x
// in two sets of 21 and 25 pairs on a shared 15-core machine; 1.26x before.
#pragma once

#include <cstddef>

namespace tw::cli {

/// Writes back and drops data[0..size) from every cache (no effect where
/// the processor has no instruction for it). The bytes stay as they are.
void evictFromCaches(const void* data, std::size_t size);

}  // namespace tw::cli
