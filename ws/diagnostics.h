// What happened to a connection, for a front end that explains it: the cause
// of a failed connect, a TLS verification failure, an answer that is no
// upgrade, the server's close frame. The log says none of this; the
// observer hears it from netlib's diagnostics hooks, its close event, the
// parsed answer and the receive path, never from log texts.
//
// Threads: connecting() and a synchronous connect's failure (or, for
// ws://, its connected()) come on the thread that connects (the window
// thread); sent() and sendRefused() on the thread that sent; everything else
// on the client's worker thread. An observer must take that; it must not call back into the
// client or take session.clientMutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "netlib/error.h"
#include "netlib/hp_netlib.h"
#include "ws/events.h"

namespace tw::ws {

struct Session;

/// The payload of a close frame from the server.
struct CloseFrame {
    std::optional<std::uint16_t> code;  // none when the payload was empty (or malformed)
    bool malformed = false;             // a payload of one byte: no code can be read
    std::string reason;                 // UTF-8 as the server sent it
};

/// What a refused upgrade's answer says beyond its status line (UTF-8, as
/// the server sent it; "" when absent).
struct AnswerDetail {
    std::uint16_t status = 0;
    std::string location;         // Location, of a redirect
    std::string wwwAuthenticate;  // WWW-Authenticate, of a 401
    std::string address;          // the address the connection was made to
};

/// A connection that failed before its upgrade (or a certificate that did
/// not verify): the one error (netlib/error.h: its stage, errno, TLS reason,
/// HTTP status), from which the log line, the diagnostic and the exit code
/// are derived, and the words that place it. Texts UTF-8.
struct Failure {
    std::error_code error;
    /// Connect stages: the host and port as parsed (describeTarget,
    /// ws/address.h), or "the proxy HOST:PORT" through a proxy; empty for a
    /// bad address. The proxy stage: the proxy's HOST:PORT. Never the
    /// address's user info.
    std::string target;
    /// One line more: the resolver's or OpenSSL's words, the proxy's status
    /// line or what happened, the answer's status line ("HTTP/1.1 404 Not
    /// Found").
    std::string detail;
    std::string subject;  // TLS: the subject of the server's certificate when one came
    AnswerDetail answer;  // not upgraded: what the answer says beyond its status line
};

/// Every member has an empty default. Texts are UTF-8 (host names and the
/// like come as the user or the server gave them).
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    /// connectWs begins a new connection (the previous one is gone).
    virtual void connecting() {}
    /// No connection: the address, the name, the TCP connect or the start
    /// failed (target, detail).
    virtual void connectFailed(const Failure&) {}
    /// The TCP connection stands (before TLS and the upgrade).
    virtual void connected() {}
    /// The TLS handshake failed: netlib's reason (detail) and the
    /// certificate's subject.
    virtual void tlsFailed(const Failure&) {}
    /// The TLS handshake completed although the certificate did not verify
    /// (insecure TLS options): what failed (detail) and the subject.
    virtual void tlsUnverified(const Failure&) {}
    /// The HTTP proxy (target) did not open the tunnel: its status in the
    /// error (0 when it closed or did not answer), its status line or what
    /// happened (detail).
    virtual void proxyFailed(const Failure&) {}
    /// The answer is not a WebSocket upgrade: its status in the error (101:
    /// it failed the upgrade checks), its status line (detail), the answer.
    virtual void notUpgraded(const Failure&) {}
    /// The answer that upgrades the connection, told just before upgraded().
    virtual void upgradeAnswer(const UpgradeAnswer&) {}
    /// The upgrade succeeded; the subprotocol the server chose ("" none).
    virtual void upgraded(const std::string& /*protocol*/) {}
    /// A close frame came from the server (the connection ends next).
    virtual void serverClosed(const CloseFrame&) {}
    /// The close event of the current connection.
    virtual void closed(En_HP_SocketOperation, int /*errorCode*/) {}
    /// A send on the current client was refused (no client, not open).
    virtual void sendRefused() {}
    /// A close found sends that never went out: `sends` of them were still
    /// queued when the socket stopped taking bytes, or the connection ended
    /// under them.
    virtual void sendsLost(std::size_t /*sends*/) {}
    /// This client sent a close frame with `code` (none: an empty payload),
    /// `byCommand` when the script's close command asked for it (its answer
    /// may carry any code), else at a stop or the end of input.
    virtual void closeFrameSent(std::optional<std::uint16_t> /*code*/, bool /*byCommand*/) {}
    /// A frame from the send box or a control frame was handed to the
    /// current client: its opcode and payload (on the thread that sent it).
    virtual void sent(std::uint8_t /*opcode*/, const std::uint8_t* /*payload*/, std::size_t /*size*/) {}
    /// A pong frame came, with its payload (after frameReceived); the
    /// pointer is valid during the call only.
    virtual void pongReceived(const std::uint8_t* /*data*/, std::size_t /*size*/) {}
    /// A frame or message from the server broke RFC 6455 or the extension
    /// in use: one line saying what (ws/frame_rules.h), e.g. "opcode 0x3
    /// is reserved". The connection goes on unless the session is strict.
    virtual void protocolViolation(const std::string& /*what*/) {}
    /// A strict session failed the connection for the violation just told:
    /// it sent a close frame with `code` and waits for the server's.
    virtual void failingConnection(std::uint16_t /*code*/) {}

    // The connection's stages and frames as the log pane shows them
    // (ws/events.h; app/log_lines.h makes the lines).

    /// connectWs gave up before the start: its error (on the thread that
    /// connects), told before the front end hears the cause.
    virtual void startFailed(const StartFailed&) {}
    /// The upgrade request goes out, or netlib refused it (for ws:// on the
    /// thread that connects, inside the synchronous start).
    virtual void handshake(const Handshake&) {}
    /// The upgrade verdict named another protocol than WebSocket.
    virtual void upgradedToOther(const OtherUpgrade&) {}
    /// A frame from the server is complete; told before the client acts on
    /// it (a pong, a close's answer, the live decoder).
    virtual void frameReceived(const ReceivedFrame&) {}
    /// 按钮_停止 was handled (on the thread that stopped).
    virtual void stopped(const StopResult&) {}
};

/// netlib's diagnostics hooks, which forward to session.observer; the user
/// pointer is the session (the listener's).
const HP_TDiagnostics& sessionDiagnostics();

/// Reads a close frame's payload (code big-endian in the first two bytes,
/// then the reason).
CloseFrame parseCloseFrame(const std::uint8_t* data, std::size_t size);

/// Whether a close frame may carry `code` (RFC 6455 §7.4: 1000-1003,
/// 1007-1011 and the application range 3000-4999).
bool isSendableCloseCode(std::uint16_t code);

/// The payload that answers a server's close frame: its code alone when it
/// may be sent, 1002 (protocol error) for one that may not or a payload of
/// one byte, nothing for an empty payload.
std::vector<std::uint8_t> closeAnswerPayload(const std::uint8_t* data, std::size_t size);

}  // namespace tw::ws
