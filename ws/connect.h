// Connecting and stopping: one netlib client at a time, kept in
// session.wsClient from one connectWs to the next.
//
// Threads: connectWs, stopWs and the click handlers run on the window
// thread. connectWs holds session.clientMutex while it destroys the previous
// client and puts the new one in place; the destroy waits for that client's
// running event, and no event handler takes session.clientMutex, so this never
// deadlocks. The connection state (wsSecure ... wsAddress) is written here only,
// before the new client starts; the handlers read it afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "net/client_wrapper.h"

namespace tw {

namespace ws {
struct Session;
}

/// Registers the 18 handlers of the client in netlib's binding order (the
/// raw-data event is not bound); false if one failed.
bool bindWsEventHandlers(HttpClientWrapper& wrapper);

/// Verifying TLS set-up of a new HTTPS client: no client certificate, chain
/// checked against the system store (SSL_CERT_FILE / SSL_CERT_DIR honoured)
/// and the certificate checked against the host given to start (wsHost).
bool setupWsTls(ws::Session& session);

/// Destroys the previous client, parses the address into the connection
/// state, creates a plain or HTTPS client, sets up TLS, binds the handlers
/// and starts. On failure the observers hear startFailed() with the step
/// that failed (and the front end's observer the cause); nothing on
/// success.
bool connectWs(ws::Session& session, const Text& address, bool async);

/// How long a close lets the sends already handed over go out: as long as
/// the socket keeps taking them, until this long passes with nothing written.
inline constexpr int WS_CLOSE_DRAIN_STALL_MS = 2000;
/// How long a close waits for the server's close frame once its own is out.
inline constexpr int WS_CLOSE_ANSWER_WAIT_MS = 1000;

/// What a close did.
struct WsCloseResult {
    bool wasStarted = false;  // the client was started when the close began
    bool frameSent = false;   // a close frame went out
    int unsentSends = 0;      // sends that never went out (the drain gave up, or the connection ended)
};

/// Ends the current connection cleanly; the caller holds clientMutex. The
/// sends already handed over go out first (see WS_CLOSE_DRAIN_STALL_MS);
/// then, when the connection has upgraded, a close frame with
/// `closePayload` (a 16-bit code and a reason, or empty), and the server's
/// close frame is waited for (at most answerWaitMs); then the client is
/// stopped. `byCommand`: the script's close command, whose answer ends the
/// connection as a close frame of the server does (the receive path says
/// HR_ERROR); otherwise the answer ends it as a stop does. Lost sends are
/// told to the observers.
WsCloseResult closeWsCleanly(ws::Session& session, const Bytes& closePayload, bool byCommand,
                             int drainStallMs = WS_CLOSE_DRAIN_STALL_MS,
                             int answerWaitMs = WS_CLOSE_ANSWER_WAIT_MS);

/// The payload of a close frame: the code big-endian, then the reason.
Bytes closeFramePayload(std::uint16_t code, std::string_view reasonUtf8 = {});

/// Click handler of 按钮_停止: closes cleanly (closeWsCleanly with 1000),
/// then the observers hear stopped(): false when there is no client or it
/// was not started. The client object and the state stay.
void stopWs(ws::Session& session);

/// Click handler of 按钮_连接: connectWs with 组合框_ws地址's text, synchronous.
void onConnectClicked(ws::Session& session);

/// Binds 按钮_连接, 按钮_停止, 按钮_发送消息 and 按钮_发送binary字节消息.
void bindWsHandlers(ws::Session& session);

}  // namespace tw
