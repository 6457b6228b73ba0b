// The send path: one final, masked frame per click.
//
// Threads: the click handlers run on the thread that clicked (the window
// thread); they take session.clientMutex around their use of wsClient, as the
// live monitor's heartbeat threads do, so a reconnect never destroys the
// client under a send. netlib serialises concurrent sends.
#pragma once

#include <array>
#include <cstdint>

#include "core/text.h"
#include "net/client_wrapper.h"
#include "netlib/hp_netlib.h"

namespace tw {

namespace ws {
struct Session;
}

/// The masking key of every frame this client sends (text, binary, live).
inline constexpr std::array<std::uint8_t, 4> FRAME_MASK_KEY{0x3a, 0x9c, 0x51, 0xe7};

/// FRAME_MASK_KEY as the byte set HttpClientWrapper::sendWsMessage takes.
const Bytes& frameMaskKeyBytes();

/// One frame: final, reserved bits 0, the opcode, FRAME_MASK_KEY, the payload
/// as the whole message (total length 0). False for a null client or when
/// netlib refuses. Takes no lock.
bool sendWsFrame(HttpClientWrapper& wrapper, HP_HttpClient client, std::uint8_t opcode, const Bytes& payload);

/// A ping (opcode 9) or close (opcode 8) frame with the payload on
/// wsClient, masked like every frame; "客户端发送消息失败" when there is no
/// client or netlib refuses, as for the send buttons.
bool sendControlFrame(ws::Session& session, std::uint8_t opcode, const Bytes& payload);

/// Click handler of 按钮_发送消息: 编辑框_发送内容 as UTF-8 in a text frame;
/// "客户端发送消息失败" when there is no client or netlib refuses.
void sendTextMessage(ws::Session& session);
/// Click handler of 按钮_发送binary字节消息: 编辑框_发送内容 read as hex, in a
/// binary frame; the same failure line.
void sendBinaryMessage(ws::Session& session);

}  // namespace tw
