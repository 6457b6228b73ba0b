// A test and fuzz aid: the receive path of one client without a socket.
// Bytes handed in, in whatever pieces the caller likes, go through the
// client's own answer parser, upgrade verdict and frame decoder, and every
// event they raise is written down as one line of a trace.
//
// Feeding the same bytes in other pieces must give the same trace (body
// pieces are merged into one line per run, since their sizes follow the
// reads). The probe also notes broken promises of the decoder ("faults"):
// an empty body piece, a plain frame's body past its length or completed
// short of it, an inflated piece larger than the output chunk.
//
// Thread safety: one probe, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace netlib {

class ReceiveProbe {
public:
    enum class Start {
        Answer,  // the answer to a GET upgrade request with kProbeKey is expected
        Frames,  // right after an upgrade: frames only
    };
    /// Answer: extensions is what the request offered in
    /// Sec-WebSocket-Extensions ("" for none). Frames: what the upgrade's
    /// answer accepted of kProgramOffer ("" for none; it must be acceptable).
    /// inflateCap: what a compressed message may inflate to.
    explicit ReceiveProbe(Start start, const std::string& extensions = {}, std::uint64_t inflateCap = 64u << 20);
    ~ReceiveProbe();
    ReceiveProbe(const ReceiveProbe&) = delete;
    ReceiveProbe& operator=(const ReceiveProbe&) = delete;

    /// Sec-WebSocket-Key of the request the answer is to; its accept value
    /// is kProbeAccept.
    static constexpr const char* kProbeKey = "dGhlIHNhbXBsZSBub25jZQ==";
    static constexpr const char* kProbeAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    /// What the program's upgrade request offers.
    static constexpr const char* kProgramOffer = "permessage-deflate; client_max_window_bits";

    /// Feeds one piece (copied: frames are unmasked in place). False once the
    /// client has ended the connection; later pieces are ignored.
    bool feed(const std::uint8_t* data, std::size_t size);
    /// The peer's end of stream: what the client does when its read ends
    /// (an answer without a length completes, a partial one is an error).
    void finish();

    /// The events so far, one line each (a run of body pieces merged).
    const std::vector<std::string>& trace();
    const std::vector<std::string>& faults() const;
    bool ended() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

}  // namespace netlib
