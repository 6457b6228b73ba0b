// A fresh program context for the tests that drive the program's routines:
// the handlers bound on a new AppContext (the WebSocket client's alone, or
// every handler as the window binds them), the log pane read back as
// messages without their time prefix, and the window's destroyed event and
// the exit clean-up run at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/program.h"
#include "app/startup.h"
#include "core/hex.h"
#include "core/text.h"
#include "tests/support/support.h"
#include "ws/connect.h"
#include "ws/send.h"

namespace tw::test {

/// GBK of a UTF-8 literal, short for the tables.
inline Text g(const char* utf8) { return gbk(utf8); }

inline Text closeLine(int operation, int error) {
    return gbk("事件_ws_断开连接  ") + std::to_string(operation) + "  " + std::to_string(error);
}
inline Text reply(const Text& text) { return gbk("服务器返回消息成功: ") + text; }
inline Text hexLine(const std::string& bytes) {
    return gbk("服务器返回消息成功: 十六进制数据: ") +
           renderHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
/// The pong the client answers a ping with: masked with its one key, like
/// every frame it sends.
inline std::string clientPong(const std::string& payload) { return wsFrame(0x8A, payload, FRAME_MASK_KEY.data()); }
inline Text loopback(const char* scheme, int port) {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(port) + "/";
}

class Program {
public:
    /// Which handlers are bound: the WebSocket client's (connect, stop and
    /// the two send buttons), or all of them (bindAllHandlers).
    enum class Handlers { WsClient, All };

    explicit Program(Handlers handlers = Handlers::All) {
        ctx.ws.messageBuffer.init();
        ctx.ws.clientWrapper.setCallbackUser(&ctx.ws);
        if (handlers == Handlers::All)
            bindAllHandlers(ctx);
        else
            bindWsHandlers(ctx.ws);
    }
    ~Program() { shutDown(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// The window closes: buffer released, then the exit clean-up.
    void shutDown() {
        if (m_down) return;
        m_down = true;
        onMainWindowDestroyed(ctx);
        exitCleanup(ctx);
    }

    /// The log pane's messages without their time prefix, from index `from`.
    std::vector<Text> messages(std::size_t from = 0) const {
        std::vector<Text> out = logMessages(ctx.controls.logText());
        if (from >= out.size()) return {};
        return {out.begin() + static_cast<std::ptrdiff_t>(from), out.end()};
    }
    std::size_t lineCount() const { return ctx.controls.logLineCount(); }

    bool hasMessage(const Text& message) const {
        for (const auto& m : messages())
            if (m == message) return true;
        return false;
    }
    /// True once the log holds a message starting with prefix, at or after index from.
    bool hasMessageStartingWith(const Text& prefix, std::size_t from = 0) const {
        for (const auto& m : messages(from))
            if (m.starts_with(prefix)) return true;
        return false;
    }
    bool closed(std::size_t from = 0) const { return hasMessageStartingWith(gbk("事件_ws_断开连接  "), from); }

    /// Bytes in the log pane so far, a mark for countSince().
    std::size_t logSize() const { return ctx.controls.logText().size(); }
    /// How many times a message was logged after the mark.
    std::size_t countSince(std::size_t mark, const Text& message) const {
        const Text log = ctx.controls.logText();
        const Text needle = "\xA3\xBA  " + message + "\r\n";
        std::size_t n = 0;
        for (std::size_t at = log.find(needle, mark); at != Text::npos; at = log.find(needle, at + needle.size())) ++n;
        return n;
    }

    AppContext ctx;
    ws::Session& ws = ctx.ws;

private:
    bool m_down = false;
};

/// The WebSocket client's handlers alone, on a fresh program context.
class WsProgram : public Program {
public:
    WsProgram() : Program(Handlers::WsClient) {}
};

}  // namespace tw::test
