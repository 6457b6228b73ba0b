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

#include "netlib/hp_netlib.h"

namespace tw {

namespace ws {
struct Session;
}

/// The connection stands (observers: connected()). It starts with an empty
/// messageBuffer (a frame that a dropped connection cut off left its bytes
/// there) and no unfinished message.
En_HP_HandleResult onWsConnect(void* user, HP_HttpClient sender, HP_CONNID id);
/// The close event (observers: closed()). Resets nothing.
En_HP_HandleResult onWsClose(void* user, HP_HttpClient sender, HP_CONNID id, En_HP_SocketOperation operation,
                             int errorCode);
/// A frame begins: its fields are checked against the protocol's rules
/// (ws/frame_rules.h); a rule broken is told to the observers, and a strict
/// session then fails the connection: it sends a close frame with the rule's
/// code, still reports the frame that broke it and drops every later frame
/// but the server's close.
En_HP_HandleResult onWsMessageHeader(void* user, HP_HttpClient sender, HP_CONNID id, int final,
                                     std::uint8_t reserved, std::uint8_t opcode, const std::uint8_t* mask,
                                     std::uint64_t bodyLength);
/// Appends a payload piece to messageBuffer; a text message's UTF-8 and a
/// strict session's size limit are checked piece by piece, so that a strict
/// session fails at the first bad byte. With session.echo a data message is
/// gathered too (up to ws::MAX_MESSAGE).
En_HP_HandleResult onWsMessageBody(void* user, HP_HttpClient sender, HP_CONNID id, const std::uint8_t* data,
                                   int length);
/// Reads the frame's opcode from netlib and hands over to completeWsFrame,
/// after the checks at a frame's end (a text message that ends inside a
/// character, a close frame's code and reason). With session.echo the final
/// frame of a data message sends the message back, whole, with its opcode.
En_HP_HandleResult onWsMessageComplete(void* user, HP_HttpClient sender, HP_CONNID id);

/// The frame in messageBuffer is complete: it goes to the observers
/// (frameReceived, ws/events.h: its payload, and for a text message the
/// fragment as whole characters), then by opcode:
/// - text: the frame's UTF-8 is checked (ws/frame_rules.h).
/// - binary: in LiveMode::Bilibili the message is gathered and goes to
///   session.liveDecodeHook once its final frame is in.
/// - continuation: as its message's first frame; with no unfinished
///   message nothing more.
/// - ping: answered at once with a pong of the same payload on `sender`
///   (nothing is sent for a null sender).
/// - pong: observers' pongReceived().
/// - close: observers' serverClosed(); a close the server began is answered
///   with its code (ws::closeAnswerPayload) and HR_ERROR returned: netlib
///   writes the answer, then closes. One that answers this client's close
///   ends the connection: HR_ERROR after a close command's frame, a stop
///   (HR_OK) after a stop's.
/// The buffer is empty afterwards whatever the opcode.
En_HP_HandleResult completeWsFrame(ws::Session& session, HP_HttpClient sender, std::uint8_t opcode,
                                   bool final = true);

}  // namespace tw
