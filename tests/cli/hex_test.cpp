// tidewell-cli's hex commands against a server that records every frame on
// the wire: hex that reads as pairs of digits goes out as those bytes, hex
// that does not is refused with what it cannot read, nothing is sent for it,
// and the run ends with code 2.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace tw::test::cli;
using tw::test::RawConn;
using tw::test::RawServer;

struct Frame {
    int opcode;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
    static const char digits[] = "0123456789abcdef";
    os << "{" << f.opcode << " ";
    for (unsigned char c : f.payload) os << digits[c >> 4] << digits[c & 15];
    return os << "}";
}

// Upgrades, records every frame until the client's close (answered with
// its payload) or the end of the connection.
class RecordingServer {
public:
    RecordingServer()
        : m_server([this](RawConn& conn) {
              conn.write(tw::test::upgradeAnswer(conn.readHead()));
              for (;;) {
                  const std::string h = conn.readExact(2, 10s);
                  if (h.size() < 2) return;
                  std::size_t length = static_cast<unsigned char>(h[1]) & 0x7f;
                  if (length >= 126) {
                      const std::string ext = conn.readExact(length == 126 ? 2 : 8, 5s);
                      length = 0;
                      for (unsigned char c : ext) length = length << 8 | c;
                  }
                  const std::string key = (static_cast<unsigned char>(h[1]) & 0x80) ? conn.readExact(4, 5s) : "";
                  std::string payload = conn.readExact(length, 5s);
                  for (std::size_t i = 0; i < payload.size() && key.size() == 4; ++i) payload[i] ^= key[i % 4];
                  const int opcode = static_cast<unsigned char>(h[0]) & 0x0f;
                  {
                      std::lock_guard lock(m_mutex);
                      m_frames.push_back({opcode, payload});
                  }
                  if (opcode == 8) {
                      conn.write(tw::test::wsFrame(0x88, payload));
                      conn.readUntilClosed(2s);
                      return;
                  }
              }
          }) {}
    int port() const { return m_server.port(); }
    // The data frames (the close left out), once the connection is over.
    std::vector<Frame> dataFrames() {
        m_server.join();
        std::lock_guard lock(m_mutex);
        std::vector<Frame> out;
        for (const auto& f : m_frames)
            if (f.opcode != 8) out.push_back(f);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Frame> m_frames;
    RawServer m_server;
};

struct HexRow {
    std::string hex;
    std::string bytes;    // sent, when problem is empty
    std::string problem;  // the error after "sendhex: "
};

const HexRow kRows[] = {
    {"41 42 43", "ABC", ""},
    {"0x41", "A", ""},
    {"414", "", "the hex digit '4' at character 3 has no pair (hex digits go two to a byte)"},
    {"zz", "", "'z' at character 1 is not a hex digit"},
    {"00ff41", std::string("\x00\xff\x41", 3), ""},
    {"de:AD:0xbe 0XEF", "\xde\xad\xbe\xef", ""},
    {"41 4", "", "the hex digit '4' at character 4 has no pair (hex digits go two to a byte)"},
    {"0x", "", "'0x' at character 1 is followed by no pair of hex digits"},
    {"41,42", "", "',' at character 3 is not a hex digit"},
    {"你好", "", "'你' at character 1 is not a hex digit"},
    {"", "", ""},  // no pairs: an empty binary message
};

// After each row a text message marks where the row's frames end.
std::vector<Frame> expectedFrames() {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].problem.empty()) frames.push_back({2, kRows[i].bytes});
        frames.push_back({1, "row " + std::to_string(i)});
    }
    return frames;
}

TEST(CliHex, DirectModesHexSendsThePairsOrRefusesAndSendsNothing) {
    RecordingServer server;
    std::string input;
    std::string errors;
    int line = 0;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        input += "/hex " + kRows[i].hex + "\n";
        ++line;
        if (!kRows[i].problem.empty())
            errors += "tidewell-cli: stdin:" + std::to_string(line) + ": sendhex: " + kRows[i].problem + "\n";
        input += "row " + std::to_string(i) + "\n";
        ++line;
    }
    // "/hex" alone after a text message: no bytes, not the text read as hex.
    input += "hello\n/hex\n";
    Result r = runCli({"ws://127.0.0.1:" + std::to_string(server.port()) + "/"}, input);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    std::vector<Frame> want = expectedFrames();
    want.push_back({1, "hello"});
    want.push_back({2, ""});
    EXPECT_EQ(server.dataFrames(), want);
    // Each refusal said what it could not read, in order (the close's line follows).
    EXPECT_EQ(r.err.substr(0, errors.size()), errors) << r.err;
}

TEST(CliHex, ScriptsSendhexAndHex2bytesLikewise) {
    RecordingServer server;
    std::vector<std::string> args = {"-c", "connect ws://127.0.0.1:" + std::to_string(server.port()) + "/", "-c",
                                     "await 升级ws协议成功"};
    std::string errors;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        args.insert(args.end(), {"-c", "sendhex " + kRows[i].hex, "-c", "send row " + std::to_string(i)});
        if (!kRows[i].problem.empty()) errors += "tidewell-cli: -c: sendhex: " + kRows[i].problem + "\n";
    }
    // hex2bytes logs the bytes it read, or is refused and logs nothing.
    for (const auto& row : kRows) {
        args.insert(args.end(), {"-c", "hex2bytes " + row.hex});
        if (!row.problem.empty()) errors += "tidewell-cli: -c: hex2bytes: " + row.problem + "\n";
    }
    args.insert(args.end(), {"-c", "close 1000", "-c", "await 断开连接"});
    Result r = runCli(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(server.dataFrames(), expectedFrames());
    EXPECT_EQ(r.err.substr(0, errors.size()), errors) << r.err;

    std::vector<std::string> lists;
    for (const auto& text : logTexts(r))
        if (text.rfind("16进制转字节集: ", 0) == 0) lists.push_back(text.substr(std::string("16进制转字节集: ").size()));
    std::vector<std::string> wantLists;
    for (const auto& row : kRows) {
        if (!row.problem.empty()) continue;
        std::string list = "{";
        for (unsigned char c : row.bytes) list += (list.size() > 1 ? "," : "") + std::to_string(c);
        wantLists.push_back(list + "}");
    }
    EXPECT_EQ(lists, wantLists) << r.out;
}

}  // namespace
