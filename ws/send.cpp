#include "ws/send.h"

#include <mutex>

#include "app/context.h"
#include "app/hex.h"
#include "app/log.h"

namespace tw {

namespace {

constexpr const char* kSendBox = "编辑框_发送内容";

void sendFromSendBox(AppContext& ctx, std::uint8_t opcode, const Bytes& payload) {
    static const Text failed = gbk("客户端发送消息失败");
    bool sent;
    {
        std::lock_guard lock(ctx.clientMutex);
        sent = sendWsFrame(ctx.clientWrapper, ctx.wsClient, opcode, payload);
    }
    if (!sent) appendLog(ctx.controls, failed);
}

}  // namespace

const Bytes& frameMaskKeyBytes() {
    static const Bytes key(FRAME_MASK_KEY.begin(), FRAME_MASK_KEY.end());
    return key;
}

bool sendWsFrame(HttpClientWrapper& wrapper, HP_HttpClient client, std::uint8_t opcode, const Bytes& payload) {
    if (client == nullptr) return false;
    return wrapper.sendWsMessage(client, true, 0, opcode, frameMaskKeyBytes(), payload, 0);
}

void sendTextMessage(AppContext& ctx) {
    sendFromSendBox(ctx, HP_WS_TEXT, textToUtf8(ctx.controls.text(kSendBox)));
}

void sendBinaryMessage(AppContext& ctx) {
    sendFromSendBox(ctx, HP_WS_BINARY, hexToBytes(ctx.controls.text(kSendBox)));
}

}  // namespace tw
