// netlib's receive path fed the same bytes at every split point and one byte
// at a time: the events must not depend on how the reads cut the stream, and
// the frame decoder must never report a body piece that is empty or runs past
// the frame's length. Compressed rows use the examples of RFC 7692 7.2.3,
// whose bytes the RFC gives: each of them inflates to "Hello".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlib/receive_probe.h"
#include "tests/support/support.h"

namespace {

using namespace std::string_literals;
using netlib::ReceiveProbe;
using Start = netlib::ReceiveProbe::Start;
using tw::test::wsFrame;

// A new probe is built for each call, so nothing buffered for one way of cutting leaks into the
// next. Feeding stops at the first piece that feed() turns down, but finish() still runs, because
// the trace of an answer that lasts until the stream closes is complete only after it. Faults are
// compared here with a non-fatal check, so the trace is still returned when the probe has found
// some.
std::vector<std::string> traceOf(Start start, const std::string& extensions, const std::vector<std::string>& pieces) {
    ReceiveProbe probe(start, extensions);
    for (const auto& p : pieces)
        if (!probe.feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size())) break;
    probe.finish();
    EXPECT_EQ(probe.faults(), std::vector<std::string>{});
    return probe.trace();
}

// The s suffix applies to the whole joined literal, which makes the first operand a std::string
// and lets the + that follows compile. The accept value comes from the probe's own constant, so
// the handshake is one it recognises as a WebSocket upgrade.
std::string upgrade() {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "s + ReceiveProbe::kProbeAccept + "\r\n\r\n";
}

std::string deflateUpgrade() {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "s + ReceiveProbe::kProbeAccept + "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n";
}

/// RFC 7692 7.2.3.1 to 7.2.3.5 and the fragmented form of 7.2.3.1, one after
/// the other on one connection (the second relies on the first's window).
std::string rfcCompressedHellos() {
    // Each literal carries the s suffix because the payloads hold zero bytes, at which a
    // conversion from a plain C string would stop. In the first frame c1 is FIN, RSV1 and opcode
    // 1, and 07 is the number of payload bytes that follow. In the last pair 41 has RSV1 without
    // FIN, and 80 is the final continuation frame with RSV1 clear; their 3 and 4 bytes together
    // are the 7 bytes of the first message.
    return "\xc1\x07\xf2\x48\xcd\xc9\xc9\x07\x00"s            // one compressed block
           "\xc1\x05\xf2\x00\x11\x00\x00"s                        // the same, from the shared window
           "\xc1\x0b\x00\x05\x00\xfa\xff\x48\x65\x6c\x6c\x6f\x00"s  // a stored block
           "\xc1\x08\xf3\x48\xcd\xc9\xc9\x07\x00\x00"s        // BFINAL set
           "\xc1\x0d\xf2\x48\x05\x00\x00\x00\xff\xff\xca\xc9\xc9\x07\x00"s  // two blocks
           "\x41\x03\xf2\x48\xcd"s "\x80\x04\xc9\xc9\x07\x00"s;  // 7.2.3.1 in two frames
}

// The expected lines may cover just the start of the trace. What comes after them is not pinned by
// the row, but still has to be the same for every cut.
struct Row {
    const char* name;
    Start start;
    std::string bytes;
    std::vector<std::string> firstLines;  // the trace must begin with these
    std::string extensions = {};          // offered (Answer) or accepted (Frames)
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> rows() {
    // 81 is a final text frame, and 85 is the mask bit plus length 5. The payload starts at index
    // 6, after two header bytes and the four key bytes, and is XORed with the key in turn: 'h'
    // (68) with 11 gives 79, and the fifth byte uses 11 again.
    std::string masked = "\x81\x85"s + "\x11\x22\x33\x44" + "hello";
    for (std::size_t i = 0; i < 5; ++i) masked[6 + i] = static_cast<char>(masked[6 + i] ^ "\x11\x22\x33\x44"[i % 4]);
    // The traces show the first frame byte taken apart: f3 gives fin=1, rsv=7, op=3, and c1 gives
    // rsv=4, since RSV1 is the highest of the three reserved bits. LengthForms sits on a format
    // border: 125 still fits in the second byte, while 126 and 300 need the 16-bit length after
    // it. In LengthWithTopBitRefused, 7f announces a 64-bit length and the 80 after it sets that
    // length's top bit, so no frame line is expected at all.
    return {
        {"UpgradeThenFrames", Start::Answer, upgrade() + wsFrame(0x81, "hello") + wsFrame(0x89, "") + wsFrame(0x88, "\x03\xe8"s),
         {"begin", "status 101 Switching Protocols", "header Upgrade: websocket", "header Connection: Upgrade",
          "header Sec-WebSocket-Accept: "s + ReceiveProbe::kProbeAccept, "headers-complete", "message-complete",
          "upgrade 1", "frame fin=1 rsv=0 op=1 masked=0 length=5", "payload 5 hello", "frame-complete",
          "frame fin=1 rsv=0 op=9 masked=0 length=0", "frame-complete", "frame fin=1 rsv=0 op=8 masked=0 length=2"}},
        {"WrongAcceptIsNoWebSocket", Start::Answer,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n\x81\x01x"s,
         {"begin", "status 101 Switching Protocols"}},
        {"ChunkedAnswer", Start::Answer,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
         {"begin", "status 200 OK", "header Transfer-Encoding: chunked", "headers-complete", "chunk 4"}},
        {"AnswerEndsWithTheStream", Start::Answer, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
         {"begin", "status 200 OK", "header Connection: close", "headers-complete", "body 9 all of it",
          "message-complete"}},
        {"LengthForms", Start::Frames, wsFrame(0x82, std::string(125, 'a')) + wsFrame(0x82, std::string(126, 'b')) +
                                  wsFrame(0x82, std::string(300, 'c')),
         {"frame fin=1 rsv=0 op=2 masked=0 length=125", "payload 125 " + std::string(125, 'a'), "frame-complete",
          "frame fin=1 rsv=0 op=2 masked=0 length=126"}},
        {"MaskedFrame", Start::Frames, masked, {"frame fin=1 rsv=0 op=1 masked=1 length=5", "payload 5 hello", "frame-complete"}},
        {"ReservedBitsAndOpcodes", Start::Frames, wsFrame(0xF3, "r") + wsFrame(0x0B, ""),
         {"frame fin=1 rsv=7 op=3 masked=0 length=1", "payload 1 r", "frame-complete",
          "frame fin=0 rsv=0 op=11 masked=0 length=0", "frame-complete"}},
        {"LengthWithTopBitRefused", Start::Frames, "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01z"s,
         {"closed op=4 errno=71 error=10"}},
        {"CompressedExamplesOfTheRfc", Start::Answer, deflateUpgrade() + rfcCompressedHellos(),
         {"begin", "status 101 Switching Protocols", "header Upgrade: websocket", "header Connection: Upgrade",
          "header Sec-WebSocket-Accept: "s + ReceiveProbe::kProbeAccept, "header Sec-WebSocket-Extensions: permessage-deflate",
          "headers-complete", "message-complete", "upgrade 1",
          "frame fin=1 rsv=4 op=1 masked=0 length=7", "payload 5 Hello", "frame-complete",
          "frame fin=1 rsv=4 op=1 masked=0 length=5", "payload 5 Hello", "frame-complete",
          "frame fin=1 rsv=4 op=1 masked=0 length=11", "payload 5 Hello", "frame-complete",
          "frame fin=1 rsv=4 op=1 masked=0 length=8", "payload 5 Hello", "frame-complete",
          "frame fin=1 rsv=4 op=1 masked=0 length=13", "payload 5 Hello", "frame-complete",
          "frame fin=0 rsv=4 op=1 masked=0 length=3", "payload 2 He", "frame-complete",
          "frame fin=1 rsv=0 op=0 masked=0 length=4", "payload 3 llo", "frame-complete"},
         ReceiveProbe::kProgramOffer},
        {"CompressedWithoutTheExtensionIsRaw", Start::Frames, "\xc1\x07\xf2\x48\xcd\xc9\xc9\x07\x00"s,
         {"frame fin=1 rsv=4 op=1 masked=0 length=7", "payload 7 \xf2\x48\xcd\xc9\xc9\x07\x00"s, "frame-complete"}},
    };
}

class SplitPoints : public ::testing::TestWithParam<Row> {};

// The trace of the uncut stream is the reference. It is first checked against the row's own lines,
// so that a mistake made alike for every cut is still noticed, and then compared with the cut
// runs.
TEST_P(SplitPoints, SameEventsWhereverTheReadsCut) {
    const Row& row = GetParam();
    const auto whole = traceOf(row.start, row.extensions, {row.bytes});
    // This has to be fatal: with a shorter trace the range built below would run past its end.
    ASSERT_GE(whole.size(), row.firstLines.size());
    EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(row.firstLines.size())),
              row.firstLines);
    // Cuts run from 1 to size - 1, so both pieces hold at least one byte. A stream of n bytes is
    // decoded n - 1 times here, which is a reason to keep rows short.
    for (std::size_t at = 1; at < row.bytes.size(); ++at) {
        SCOPED_TRACE("split at " + std::to_string(at));
        // The comparison is fatal so that one broken cut does not report itself again for all the
        // later ones; the scoped trace tells which cut it was.
        ASSERT_EQ(traceOf(row.start, row.extensions, {row.bytes.substr(0, at), row.bytes.substr(at)}), whole);
    }
    std::vector<std::string> bytes;
    // The (1, c) form makes a string of one character whatever its value, so zero bytes survive as
    // pieces of length 1.
    for (char c : row.bytes) bytes.emplace_back(1, c);
    EXPECT_EQ(traceOf(row.start, row.extensions, bytes), whole) << "one byte per read";
}

// GoogleTest builds the test names from these, so a row's name has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SplitPoints, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
