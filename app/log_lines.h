// The log pane's lines: the one observer that turns what the WebSocket
// client (ws/events.h) and the live monitors (live/events.h) report into the
// lines of 编辑框_日志, each time-stamped by core/log.h.
//
// A received message's decoded line keeps the payload in its bytes
// (LogLine::Payload): the model and each front end make its text only where
// they need one. A frame's lines go to the model in one call; a binary
// payload of more than 64 KiB shows its first lines before its hex line is
// made.
//
// Thread safety: called on the threads the events come on (ws/diagnostics.h,
// live/events.h); it keeps nothing between calls but per-thread line
// buffers, so any thread may call it at any time.
#pragma once

#include <string>

#include "core/controls.h"
#include "live/events.h"
#include "ws/diagnostics.h"

namespace tw {

/// The log line of a connect that failed before it started (connectWs):
/// "ws_地址错误", "ws_创建失败", "ws_初始化SSL失败" or "ws_启动失败", in UTF-8.
const char* startFailureLogText(const std::error_code& error);

class LogLines final : public ws::ConnectionObserver, public live::Observer {
public:
    explicit LogLines(ControlModel& controls) : m_controls(controls) {}
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The connection: "事件_ws_连接成功", "事件_ws_断开连接  <operation>  <error>",
    // the start failure's line (startFailureLogText), "事件_ws_握手",
    // "发送升级ws协议失败", "升级ws协议成功", "升级ws协议失败",
    // "ws客户端关闭成功" / "ws客户端关闭失败", "客户端发送消息失败".
    void connected() override;
    void closed(En_HP_SocketOperation operation, int errorCode) override;
    void startFailed(const ws::StartFailed& event) override;
    void handshake(const ws::Handshake& event) override;
    void upgraded(const std::string& protocol) override;
    void upgradedToOther(const ws::OtherUpgrade& event) override;
    void stopped(const ws::StopResult& event) override;
    void sendRefused() override;

    /// "事件_ws_收到消息", then by opcode: "续包_Continuation" (and the lines
    /// of the message it continues), "指令PING_Ping", "指令PONG_Pong"; a text
    /// as "服务器返回消息成功: " + its UTF-8 up to a NUL; a binary payload as
    /// the hex line "服务器返回消息成功: 十六进制数据: " + its hex, then its
    /// text by live mode: Pinduoduo's twice (up to a NUL, and with its zero
    /// bytes left out), Douyu's after its header, otherwise the payload,
    /// zero bytes left out. A binary message of LiveMode::Bilibili shows
    /// only what its decoder reports.
    void frameReceived(const ws::ReceivedFrame& frame) override;

    // The live monitors: "<sender>:<text>\r\n" for a comment,
    // "客户端发送消息失败" for a refused join, "发送心跳失败".
    void comment(const live::Comment& comment) override;
    void joinRefused() override;
    void heartbeatRefused() override;

private:
    ControlModel& m_controls;
};

}  // namespace tw
