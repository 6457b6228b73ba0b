#include "ws/send.h"

#include <mutex>
#include <optional>

#include "core/hex.h"
#include "ws/diagnostics.h"
#include "ws/session.h"

namespace tw {

namespace {

bool sendFromSendBox(ws::Session& session, std::uint8_t opcode, const Bytes& payload) {
    bool sent;
    {
        std::lock_guard lock(session.clientMutex);
        sent = sendWsFrame(session.clientWrapper, session.wsClient, opcode, payload);
    }
    if (!sent)
        session.tell([](ws::ConnectionObserver& o) { o.sendRefused(); });
    else
        session.tell([&](ws::ConnectionObserver& o) { o.sent(opcode, payload.data(), payload.size()); });
    return sent;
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

bool sendControlFrame(ws::Session& session, std::uint8_t opcode, const Bytes& payload) {
    return sendFromSendBox(session, opcode, payload);
}

bool sendFrames(ws::Session& session, const std::vector<FrameSpec>& frames) {
    bool sent = true;
    {
        std::lock_guard lock(session.clientMutex);
        for (const FrameSpec& f : frames) {
            const Bytes key = f.masked ? Bytes(f.key.begin(), f.key.end()) : Bytes();
            if (f.opcode == HP_WS_CLOSE && session.wsClient != nullptr) {
                // The server's close frame then answers this one, as it
                // answers the close command's.
                using CloseSent = ws::Session::CloseSent;
                CloseSent none = CloseSent::None;
                if (session.closeSent.compare_exchange_strong(none, CloseSent::ByCommand)) {
                    std::optional<std::uint16_t> code;
                    if (f.payload.size() >= 2) code = static_cast<std::uint16_t>(f.payload[0] << 8 | f.payload[1]);
                    session.tell([&](ws::ConnectionObserver& o) { o.closeFrameSent(code, true); });
                }
            }
            sent = session.wsClient != nullptr &&
                   session.clientWrapper.sendWsFrame(session.wsClient, f.final, f.reserved, f.opcode, key, f.payload,
                                                     f.lengthForm);
            if (!sent) break;
        }
    }
    if (!sent) session.tell([](ws::ConnectionObserver& o) { o.sendRefused(); });
    return sent;
}

void sendTextMessage(ws::Session& session) {
    sendFromSendBox(session, HP_WS_TEXT, textToUtf8(session.controls.text(ControlModel::kSendBox)));
}

void sendBinaryMessage(ws::Session& session) {
    sendFromSendBox(session, HP_WS_BINARY, hexToBytes(session.controls.text(ControlModel::kSendBox)));
}

}  // namespace tw
