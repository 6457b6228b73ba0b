// Raw DEFLATE inflation (zlib's inflate without header or trailer) for
// permessage-deflate: one stream per connection whose window carries over
// from message to message unless reset.
//
// The window is always the largest, 32 KiB, whatever server_max_window_bits
// said: a stream made with a smaller window inflates the same with it. The
// announced window is not used because zlib holds an inflater to its window
// only for distances that reach back past what the current inflate call has
// written, so a server's over-long distance would fail or pass depending on
// how the reads cut the stream; the receive path must not depend on that.
// (A window of 8 would also reject what servers built on zlib send after
// announcing 8: zlib's deflate has no raw 8-bit window and uses 9.)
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
    /// Null when zlib cannot allocate its state.
    static std::unique_ptr<Inflater> make();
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
