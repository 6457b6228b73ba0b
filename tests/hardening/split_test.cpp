// netlib's receive path fed the same bytes at every split point and one byte
// at a time: the events must not depend on how the reads cut the stream, and
// the frame decoder must never report a body piece that is empty or runs past
// the frame's length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlib/detail/receive_probe.h"
#include "tests/support/support.h"

namespace {

using namespace std::string_literals;
using netlib::detail::ReceiveProbe;
using tw::test::wsFrame;

std::vector<std::string> traceOf(bool webSocket, const std::vector<std::string>& pieces) {
    ReceiveProbe probe(webSocket);
    for (const auto& p : pieces)
        if (!probe.feed(reinterpret_cast<const std::uint8_t*>(p.data()), p.size())) break;
    probe.finish();
    EXPECT_EQ(probe.faults(), std::vector<std::string>{});
    return probe.trace();
}

std::string upgrade() {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "s + ReceiveProbe::kProbeAccept + "\r\n\r\n";
}

struct Row {
    const char* name;
    bool webSocket;  // start in the frame decoder
    std::string bytes;
    std::vector<std::string> firstLines;  // the trace must begin with these
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> rows() {
    std::string masked = "\x81\x85"s + "\x11\x22\x33\x44" + "hello";
    for (std::size_t i = 0; i < 5; ++i) masked[6 + i] = static_cast<char>(masked[6 + i] ^ "\x11\x22\x33\x44"[i % 4]);
    return {
        {"UpgradeThenFrames", false, upgrade() + wsFrame(0x81, "hello") + wsFrame(0x89, "") + wsFrame(0x88, "\x03\xe8"s),
         {"begin", "status 101 Switching Protocols", "header Upgrade: websocket", "header Connection: Upgrade",
          "header Sec-WebSocket-Accept: "s + ReceiveProbe::kProbeAccept, "headers-complete", "message-complete",
          "upgrade 1", "frame fin=1 rsv=0 op=1 masked=0 length=5", "payload 5 hello", "frame-complete",
          "frame fin=1 rsv=0 op=9 masked=0 length=0", "frame-complete", "frame fin=1 rsv=0 op=8 masked=0 length=2"}},
        {"WrongAcceptIsNoWebSocket", false,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n\x81\x01x"s,
         {"begin", "status 101 Switching Protocols"}},
        {"ChunkedAnswer", false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
         {"begin", "status 200 OK", "header Transfer-Encoding: chunked", "headers-complete", "chunk 4"}},
        {"AnswerEndsWithTheStream", false, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
         {"begin", "status 200 OK", "header Connection: close", "headers-complete", "body 9 all of it",
          "message-complete"}},
        {"LengthForms", true, wsFrame(0x82, std::string(125, 'a')) + wsFrame(0x82, std::string(126, 'b')) +
                                  wsFrame(0x82, std::string(300, 'c')),
         {"frame fin=1 rsv=0 op=2 masked=0 length=125", "payload 125 " + std::string(125, 'a'), "frame-complete",
          "frame fin=1 rsv=0 op=2 masked=0 length=126"}},
        {"MaskedFrame", true, masked, {"frame fin=1 rsv=0 op=1 masked=1 length=5", "payload 5 hello", "frame-complete"}},
        {"ReservedBitsAndOpcodes", true, wsFrame(0xF3, "r") + wsFrame(0x0B, ""),
         {"frame fin=1 rsv=7 op=3 masked=0 length=1", "payload 1 r", "frame-complete",
          "frame fin=0 rsv=0 op=11 masked=0 length=0", "frame-complete"}},
        {"LengthWithTopBitRefused", true, "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01z"s, {"closed op=4 error=10"}},
    };
}

class SplitPoints : public ::testing::TestWithParam<Row> {};

TEST_P(SplitPoints, SameEventsWhereverTheReadsCut) {
    const Row& row = GetParam();
    const auto whole = traceOf(row.webSocket, {row.bytes});
    ASSERT_GE(whole.size(), row.firstLines.size());
    EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(row.firstLines.size())),
              row.firstLines);
    for (std::size_t at = 1; at < row.bytes.size(); ++at) {
        SCOPED_TRACE("split at " + std::to_string(at));
        ASSERT_EQ(traceOf(row.webSocket, {row.bytes.substr(0, at), row.bytes.substr(at)}), whole);
    }
    std::vector<std::string> bytes;
    for (char c : row.bytes) bytes.emplace_back(1, c);
    EXPECT_EQ(traceOf(row.webSocket, bytes), whole) << "one byte per read";
}

INSTANTIATE_TEST_SUITE_P(Table, SplitPoints, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
