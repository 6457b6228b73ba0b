// A fresh program context for the WebSocket client's tests, with the log
// pane read back as messages (the time prefix cut off).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/text.h"
#include "tests/support/support.h"
#include "ws/connect.h"

namespace tw::test {

/// GBK of a UTF-8 literal, short for the tables.
inline Text g(const char* utf8) { return gbk(utf8); }

class WsTestContext {
public:
    WsTestContext() {
        ctx.messageBuffer.init();
        ctx.clientWrapper.setCallbackUser(&ctx);
        bindWsHandlers(ctx);
    }
    ~WsTestContext() {
        {
            std::lock_guard lock(ctx.clientMutex);
            if (ctx.wsClient != nullptr) {
                ctx.clientWrapper.cleanupSslContext(ctx.wsClient);
                ctx.clientWrapper.destroyClient(ctx.wsClient, ctx.wsSecure);
                ctx.wsClient = nullptr;
            }
        }
        ctx.clientWrapper.destroyListener();
        std::lock_guard lock(ctx.messageBufferMutex);
        ctx.messageBuffer.release();
    }
    WsTestContext(const WsTestContext&) = delete;
    WsTestContext& operator=(const WsTestContext&) = delete;

    /// The log pane's messages, in order, without their time prefix.
    std::vector<Text> messages() const {
        return logMessages(ctx.controls.logText());
    }

    /// Messages logged from index `from` on.
    std::vector<Text> messagesFrom(std::size_t from) const {
        auto all = messages();
        if (from >= all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    bool hasMessage(const Text& message) const {
        for (const auto& m : messages())
            if (m == message) return true;
        return false;
    }

    bool hasMessageStartingWith(const Text& prefix) const {
        for (const auto& m : messages())
            if (m.starts_with(prefix)) return true;
        return false;
    }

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
};

}  // namespace tw::test
