// The send path: one final, masked frame per click.
//
// Threads: the click handlers run on the thread that clicked (the window
// thread); they take session.clientMutex around their use of wsClient, as the
// live monitor's heartbeat threads do, so a reconnect never destroys the
// client under a send. netlib serialises concurrent sends.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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
/// wsClient, masked like every frame; observers hear sendRefused() when
/// there is no client or netlib refuses, as for the send buttons.
bool sendControlFrame(ws::Session& session, std::uint8_t opcode, const Bytes& payload);

/// A frame as a tester writes it: every field as given, wrong or not.
struct FrameSpec {
    bool final = true;
    std::uint8_t reserved = 0;  // RSV1..RSV3 as bits 2..0
    std::uint8_t opcode = HP_WS_TEXT;
    bool masked = true;
    std::array<std::uint8_t, 4> key = FRAME_MASK_KEY;
    int lengthForm = 0;  // 0 the shortest, 7, 16 or 64 (netlib: HP_HttpClient_SendWSFrame)
    Bytes payload;
};

/// The frames one after the other on wsClient, with no other send of this
/// program between them (clientMutex is held for all of them);
/// sendRefused() when there is no client or netlib refuses one, and the
/// rest are not sent. A close frame among them is this client's close:
/// the server's close frame answers it (as for the close command).
bool sendFrames(ws::Session& session, const std::vector<FrameSpec>& frames);

/// Click handler of 按钮_发送消息: 编辑框_发送内容 as UTF-8 in a text frame;
/// observers hear sendRefused() when there is no client or netlib refuses,
/// else sent().
void sendTextMessage(ws::Session& session);
/// Click handler of 按钮_发送binary字节消息: 编辑框_发送内容 read as hex, in a
/// binary frame; the same events.
void sendBinaryMessage(ws::Session& session);

}  // namespace tw
