// Raw DEFLATE inflation through zlib (detail/inflater.h).
#include "netlib/detail/inflater.h"

#include <algorithm>

namespace netlib::detail {

// The negative window bits make zlib read raw deflate data, without its own header or checksum,
// and 15 allows the full 32 KiB window. Null means zlib could not set up the stream.
std::unique_ptr<Inflater> Inflater::make() {
    std::unique_ptr<Inflater> inflater(new Inflater);
    if (inflateInit2(&inflater->m_z, -15) != Z_OK) return nullptr;
    return inflater;
}

Inflater::~Inflater() { inflateEnd(&m_z); }

Inflater::Step Inflater::step(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    // One call takes at most 1 GiB from each side, so the caller must go on from used and
    // produced.
    constexpr std::size_t kMax = std::size_t{1} << 30;  // within zlib's uInt
    m_z.next_in = const_cast<Bytef*>(in);
    m_z.avail_in = static_cast<uInt>(std::min(inSize, kMax));
    m_z.next_out = out;
    m_z.avail_out = static_cast<uInt>(std::min(outSize, kMax));
    const uInt inBefore = m_z.avail_in, outBefore = m_z.avail_out;
    Step s;
    s.status = inflate(&m_z, Z_SYNC_FLUSH);
    s.used = inBefore - m_z.avail_in;
    s.produced = outBefore - m_z.avail_out;
    return s;
}

void Inflater::reset() { inflateReset(&m_z); }

}  // namespace netlib::detail
