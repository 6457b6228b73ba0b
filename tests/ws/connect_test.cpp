// Connect, stop and send where no server is involved.
#include "ws/connect.h"

#include <gtest/gtest.h>

#include "tests/support/program.h"

namespace tw {
namespace {

using test::g;
using test::WsProgram;

TEST(NoClient, StopAndBothSendButtonsFail) {
    WsProgram t;
    auto& controls = t.ws.controls;
    controls.setText("编辑框_发送内容", "48656c6c6f");
    EXPECT_TRUE(controls.click("按钮_停止"));
    EXPECT_TRUE(controls.click("按钮_发送消息"));
    EXPECT_TRUE(controls.click("按钮_发送binary字节消息"));
    const std::vector<Text> want{g("ws客户端关闭失败"), g("客户端发送消息失败"), g("客户端发送消息失败")};
    EXPECT_EQ(t.messages(), want);
}

TEST(ConnectButton, RejectedAddressLogsAndLeavesNoClient) {
    WsProgram t;
    auto& session = t.ws;
    for (const char* address : {"WS://127.0.0.1:1/", "ws:///x", "http://127.0.0.1/"}) {
        session.controls.setText("组合框_ws地址", address);
        EXPECT_TRUE(session.controls.click("按钮_连接"));
        EXPECT_EQ(session.wsClient, nullptr) << address;
        EXPECT_EQ(t.messages().back(), g("ws_地址错误")) << address;
    }
    EXPECT_EQ(t.messages().size(), 3u);
}

}  // namespace
}  // namespace tw
