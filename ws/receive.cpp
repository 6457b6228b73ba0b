#include "ws/receive.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "app/context.h"
#include "app/hex.h"
#include "app/log.h"

namespace tw {

namespace {

AppContext& contextOf(void* user) { return *static_cast<AppContext*>(user); }

const Text& replyPrefix() {
    static const Text text = gbk("服务器返回消息成功: ");
    return text;
}

void logReply(AppContext& ctx, const Text& decoded) {
    const Text& prefix = replyPrefix();
    Text line;
    line.reserve(prefix.size() + decoded.size());
    line.append(prefix).append(decoded);
    appendLog(ctx.controls, line);
}

void logHexLine(AppContext& ctx, const Bytes& payload) {
    static const Text prefix = gbk("服务器返回消息成功: 十六进制数据: ");
    Text line;
    line.reserve(prefix.size() + 2 * payload.size());
    line.append(prefix).append(renderHex(payload));
    appendLog(ctx.controls, line);
}

// The UTF-8 decoding of payload[from..] with every zero byte left out.
Text decodeWithoutZeros(const Bytes& payload, std::size_t from) {
    std::string kept;
    if (from < payload.size()) {
        kept.reserve(payload.size() - from);
        for (auto it = payload.begin() + static_cast<std::ptrdiff_t>(from); it != payload.end(); ++it)
            if (*it != 0) kept.push_back(static_cast<char>(*it));
    }
    return utf8ToText(kept);
}

}  // namespace

En_HP_HandleResult onWsConnect(void* user, HP_HttpClient, HP_CONNID) {
    static const Text text = gbk("事件_ws_连接成功");
    appendLog(contextOf(user).controls, text);
    return HR_OK;
}

En_HP_HandleResult onWsClose(void* user, HP_HttpClient, HP_CONNID, En_HP_SocketOperation operation, int errorCode) {
    static const Text prefix = gbk("事件_ws_断开连接  ");
    Text line = prefix;
    line.append(std::to_string(static_cast<int>(operation))).append("  ").append(std::to_string(errorCode));
    appendLog(contextOf(user).controls, line);
    return HR_OK;
}

En_HP_HandleResult onWsMessageHeader(void* user, HP_HttpClient, HP_CONNID, int, std::uint8_t, std::uint8_t,
                                     const std::uint8_t*, std::uint64_t) {
    auto& ctx = contextOf(user);
    std::lock_guard lock(ctx.messageBufferMutex);
    if (ctx.messageBuffer.length() > 0) ctx.messageBuffer.clear();
    return HR_OK;
}

En_HP_HandleResult onWsMessageBody(void* user, HP_HttpClient, HP_CONNID, const std::uint8_t* data, int length) {
    if (data == nullptr || length <= 0) return HR_OK;
    auto& ctx = contextOf(user);
    std::lock_guard lock(ctx.messageBufferMutex);
    ctx.messageBuffer.append(data, length);
    return HR_OK;
}

En_HP_HandleResult onWsMessageComplete(void* user, HP_HttpClient sender, HP_CONNID) {
    auto& ctx = contextOf(user);
    bool final = false;
    std::uint8_t reserved = 0;
    // An opcode no frame has: when netlib cannot say, the frame is only
    // announced.
    std::uint8_t opcode = 0xFF;
    const std::uint8_t* mask = nullptr;
    std::uint64_t bodyLength = 0;
    std::uint64_t bodyRemain = 0;
    if (!ctx.clientWrapper.getWsMessageState(sender, final, reserved, opcode, mask, bodyLength, bodyRemain))
        opcode = 0xFF;
    return completeWsFrame(ctx, opcode);
}

En_HP_HandleResult completeWsFrame(AppContext& ctx, std::uint8_t opcode) {
    static const Text received = gbk("事件_ws_收到消息");
    static const Text continuation = gbk("续包_Continuation");
    static const Text ping = gbk("指令PING_Ping");
    static const Text pong = gbk("指令PONG_Pong");
    appendLog(ctx.controls, received);

    if (opcode == HP_WS_TEXT) {
        Text decoded;
        {
            std::lock_guard lock(ctx.messageBufferMutex);
            const std::int32_t length = ctx.messageBuffer.length();
            if (length > 0) {
                decoded = utf8ToText(std::string_view(reinterpret_cast<const char*>(ctx.messageBuffer.pointerAt(0)),
                                                      static_cast<std::size_t>(length)));
                ctx.messageBuffer.clear();
            }
        }
        logReply(ctx, decoded);
        return HR_OK;
    }
    if (opcode == HP_WS_BINARY) {
        Bytes payload;
        {
            std::lock_guard lock(ctx.messageBufferMutex);
            payload = ctx.messageBuffer.toBytes();
            ctx.messageBuffer.clear();
        }
        const std::int32_t mode = ctx.liveMode.load();
        if (mode == 1) {
            if (ctx.liveDecodeHook) ctx.liveDecodeHook(ctx, payload);
        } else {
            renderBinaryPayload(ctx, mode, payload);
        }
        return HR_OK;
    }

    // Continuation and control frames: their payload is not shown; drop it
    // so that the next text or binary frame finds only its own bytes.
    {
        std::lock_guard lock(ctx.messageBufferMutex);
        ctx.messageBuffer.clear();
    }
    switch (opcode) {
        case HP_WS_CLOSE: return HR_ERROR;
        case HP_WS_CONTINUATION: appendLog(ctx.controls, continuation); break;
        case HP_WS_PING: appendLog(ctx.controls, ping); break;
        case HP_WS_PONG: appendLog(ctx.controls, pong); break;
        default: break;
    }
    return HR_OK;
}

void renderBinaryPayload(AppContext& ctx, std::int32_t liveMode, const Bytes& payload) {
    logHexLine(ctx, payload);
    switch (liveMode) {
        case 2:
            logReply(ctx, utf8ToText(payload));
            logReply(ctx, decodeWithoutZeros(payload, 0));
            break;
        case 3: logReply(ctx, decodeWithoutZeros(payload, 12)); break;
        default: logReply(ctx, decodeWithoutZeros(payload, 0)); break;
    }
}

}  // namespace tw
