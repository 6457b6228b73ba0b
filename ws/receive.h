// The receive path: connection events and WebSocket frames.
//
// netlib delivers a frame as a header event, body events (none for an empty
// payload) and a completion event. The payload is collected in
// session.messageBuffer, always under session.messageBufferMutex, and taken out once
// when the frame completes.
//
// Threads: onWsConnect runs on the window thread inside a synchronous start;
// everything else on the client's worker thread, one event at a time. No
// handler takes session.clientMutex (the window thread may hold it while it
// destroys the client, which waits for these events to finish).
#pragma once

#include <cstdint>

#include "core/text.h"
#include "netlib/hp_netlib.h"

namespace tw {

namespace ws {
struct Session;
}

/// Logs "事件_ws_连接成功".
En_HP_HandleResult onWsConnect(void* user, HP_HttpClient sender, HP_CONNID id);
/// Logs "事件_ws_断开连接  <operation>  <error>". Resets nothing.
En_HP_HandleResult onWsClose(void* user, HP_HttpClient sender, HP_CONNID id, En_HP_SocketOperation operation,
                             int errorCode);
/// A frame begins: drops whatever an unfinished frame (say, of a connection
/// that closed mid-frame) left in messageBuffer. The fields are not used.
En_HP_HandleResult onWsMessageHeader(void* user, HP_HttpClient sender, HP_CONNID id, int final,
                                     std::uint8_t reserved, std::uint8_t opcode, const std::uint8_t* mask,
                                     std::uint64_t bodyLength);
/// Appends a payload piece to messageBuffer.
En_HP_HandleResult onWsMessageBody(void* user, HP_HttpClient sender, HP_CONNID id, const std::uint8_t* data,
                                   int length);
/// Reads the frame's opcode from netlib and hands over to completeWsFrame.
En_HP_HandleResult onWsMessageComplete(void* user, HP_HttpClient sender, HP_CONNID id);

/// The frame in messageBuffer is complete: logs "事件_ws_收到消息", then by
/// opcode: close returns HR_ERROR at once (netlib closes; no close frame is
/// sent); continuation, ping and pong log their kind; text logs the payload
/// decoded from UTF-8; binary renders by liveMode (mode 1 goes to
/// session.liveDecodeHook). The buffer is empty afterwards whatever the opcode.
En_HP_HandleResult completeWsFrame(ws::Session& session, std::uint8_t opcode);

}  // namespace tw
