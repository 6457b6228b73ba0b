// Raw DEFLATE inflation (zlib's inflate without header or trailer) for
// permessage-deflate: one stream per connection whose window carries over
// from message to message unless reset.
//
// Thread safety: one inflater, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <zlib.h>

namespace netlib::detail {

class Inflater {
public:
    /// windowBits 8..15: the window the server compresses with. Null when
    /// zlib cannot allocate its state.
    static std::unique_ptr<Inflater> make(int windowBits);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    struct Step {
        std::size_t used = 0;      // input taken
        std::size_t produced = 0;  // output written
        int status = Z_OK;         // zlib's result (Z_BUF_ERROR: no progress possible)
    };
    /// One inflate call over at most 1 GiB of input and output.
    Step step(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
    /// A new stream with an empty window.
    void reset();
    /// zlib's text for the last error, if it gave one.
    const char* message() const { return m_z.msg ? m_z.msg : "corrupt deflate stream"; }

private:
    Inflater() = default;
    z_stream m_z{};
};

}  // namespace netlib::detail
