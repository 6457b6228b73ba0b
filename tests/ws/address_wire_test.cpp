// Addresses as users type them, in the window's address box, against a raw
// server that records the upgrade request: the request line, the Host line
// and the credentials the client sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/controls.h"
#include "tests/support/program.h"
#include "tests/support/support.h"
#include "ws/session.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::g;
using test::RawConn;
using test::RawServer;
using test::headLines;
using test::withPort;
using test::waitFor;
using test::WsProgram;

struct AddressOnTheWire {
    const char* name;
    std::string address;  // UTF-8, "{P}" for the server's port
    std::vector<std::pair<Text, Text>> headers;  // given as -H gives them (bytes as typed)
    std::string requestLine;
    std::vector<std::string> authorization;  // every Authorization line, in order
    std::string headerLine = {};             // a further line the request must hold
};

void PrintTo(const AddressOnTheWire& row, std::ostream* os) { *os << row.name; }



std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

class AddressRequest : public ::testing::TestWithParam<AddressOnTheWire> {};

TEST_P(AddressRequest, GoesOutAsServersExpect) {
    const auto& row = GetParam();
    std::mutex mutex;
    std::string head;
    RawServer server([&](RawConn& conn) {
        const std::string got = conn.readHead();
        {
            std::lock_guard lock(mutex);
            head = got;
        }
        conn.write(test::upgradeAnswer(got));
        conn.readUntilClosed(10s);
    });
    WsProgram t;
    t.ws.handshake.headers = row.headers;
    // As the window does it: the box's text, then the button.
    t.ctx.controls.setText(ControlModel::kAddressBox, gbk(withPort(row.address, server.port())));
    t.ctx.controls.click(ControlModel::kConnectButton);
    ASSERT_TRUE(waitFor([&] { return t.hasMessage(g("升级ws协议成功")); })) << t.ctx.controls.logText();

    std::lock_guard lock(mutex);
    const auto lines = headLines(head);
    ASSERT_GE(lines.size(), 2u) << head;
    EXPECT_EQ(lines[0], row.requestLine);
    EXPECT_EQ(lines[1], "Host: 127.0.0.1:" + std::to_string(server.port()));  // no user info in it
    std::vector<std::string> authorization;
    for (const auto& line : lines)
        if (lowerAscii(line.substr(0, 14)) == "authorization:") authorization.push_back(line);
    EXPECT_EQ(authorization, row.authorization) << head;
    if (!row.headerLine.empty()) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.headerLine), lines.end()) << head;
    }
    // The password is never on the wire or in the log as typed.
    EXPECT_EQ(head.find("secret"), std::string::npos) << head;
    EXPECT_EQ(t.ctx.controls.logText().find("secret"), std::string::npos);
}

const AddressOnTheWire kAddressRows[] = {
    {"UserAndPassword", "ws://user:secret@127.0.0.1:{P}/", {}, "GET / HTTP/1.1",
     {"Authorization: Basic dXNlcjpzZWNyZXQ="}},
    {"EscapedUserInfoDecoded", "ws://us%40er:se%3Acret@127.0.0.1:{P}/x", {}, "GET /x HTTP/1.1",
     {"Authorization: Basic dXNAZXI6c2U6Y3JldA=="}},  // "us@er:se:cret"
    {"ChineseUserInfoInUtf8", "ws://用户:secret@127.0.0.1:{P}/", {}, "GET / HTTP/1.1",
     {"Authorization: Basic 55So5oi3OnNlY3JldA=="}},
    {"GivenAuthorizationWins", "ws://user:secret@127.0.0.1:{P}/", {{"authorization", "Bearer abc"}},
     "GET / HTTP/1.1", {"Authorization: Bearer abc"}},
    {"EmptyUserInfoSendsNone", "ws://@127.0.0.1:{P}/", {}, "GET / HTTP/1.1", {}},
    {"QueryWithoutPath", "ws://127.0.0.1:{P}?x=1", {}, "GET /?x=1 HTTP/1.1", {}},
    {"FragmentNeverSent", "ws://127.0.0.1:{P}/a%20b#frag", {}, "GET /a%20b HTTP/1.1", {}},
    {"QueryKeptFragmentDropped", "ws://127.0.0.1:{P}?x=1#f", {}, "GET /?x=1 HTTP/1.1", {}},
    {"NonAsciiAsUtf8Escapes", "ws://127.0.0.1:{P}/中文?q=你好", {},
     "GET /%E4%B8%AD%E6%96%87?q=%E4%BD%A0%E5%A5%BD HTTP/1.1", {}},
    {"OutsideGbkToo", "ws://127.0.0.1:{P}/😀", {}, "GET /%F0%9F%98%80 HTTP/1.1", {}},
    {"TypedEscapesStay", "ws://127.0.0.1:{P}/%E4%B8%AD?a=%2F&b=中", {},
     "GET /%E4%B8%AD?a=%2F&b=%E4%B8%AD HTTP/1.1", {}},
    {"EverythingAtOnce", "ws://u:secret@127.0.0.1:{P}?q=你#top", {}, "GET /?q=%E4%BD%A0 HTTP/1.1",
     {"Authorization: Basic dTpzZWNyZXQ="}},
    // A header value goes out as the bytes given, not converted.
    {"HeaderValueBytesAsGiven", "ws://127.0.0.1:{P}/", {{"X-Name", "中文"}}, "GET / HTTP/1.1", {},
     "X-Name: \xE4\xB8\xAD\xE6\x96\x87"},
};

INSTANTIATE_TEST_SUITE_P(Table, AddressRequest, ::testing::ValuesIn(kAddressRows),
                         [](const auto& info) { return std::string(info.param.name); });

// What the window keeps of the address: host without the user info, the
// path as typed (the request's form is made from it when it is sent).
TEST(AddressState, HostWithoutUserInfoAndPathAsTyped) {
    WsProgram t;
    ASSERT_FALSE(t.ws.wsClient);
    t.ctx.controls.setText(ControlModel::kAddressBox, gbk("ws://user:secret@127.0.0.1:1?q=你#top"));
    t.ctx.controls.click(ControlModel::kConnectButton);  // nothing listens on port 1
    EXPECT_EQ(t.ws.wsHost, "127.0.0.1");
    EXPECT_EQ(t.ws.wsPort, 1);
    EXPECT_EQ(t.ws.wsPath, gbk("/?q=你#top"));
    EXPECT_EQ(t.ws.wsUserInfo, "user:secret");
}

}  // namespace
}  // namespace tw
