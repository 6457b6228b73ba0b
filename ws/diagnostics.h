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
#include <vector>

#include "netlib/hp_netlib.h"

namespace tw::ws {

struct Session;

enum class ConnectFailure {
    BadAddress,   // not a ws:// or wss:// address
    BadPort,      // the port is not in 1..65535
    UnknownHost,  // the name did not resolve
    Refused,
    TimedOut,
    Unreachable,  // no route to the host or its network
    Other,
};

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

/// Every member has an empty default. Texts are UTF-8 (host names and the
/// like come as the user or the server gave them).
class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    /// connectWs begins a new connection (the previous one is gone).
    virtual void connecting() {}
    /// No connection: the address or the TCP connect failed. `target` is
    /// the host and port as parsed (describeTarget, ws/address.h; empty for
    /// a bad address), `detail` one line saying more. Neither holds the
    /// address's user info.
    virtual void connectFailed(ConnectFailure, const std::string& /*target*/, const std::string& /*detail*/) {}
    /// The TCP connection stands (before TLS and the upgrade).
    virtual void connected() {}
    /// The TLS handshake failed: netlib's reason, and the subject of the
    /// server's certificate when one came.
    virtual void tlsFailed(const std::string& /*reason*/, const std::string& /*subject*/) {}
    /// The TLS handshake completed although the certificate did not verify
    /// (insecure TLS options): what failed, and the certificate's subject.
    virtual void tlsUnverified(const std::string& /*reason*/, const std::string& /*subject*/) {}
    /// The HTTP proxy (host:port) did not open the tunnel: its status (0 when
    /// it closed or did not answer) and its status line or what happened.
    virtual void proxyFailed(const std::string& /*proxy*/, int /*status*/, const std::string& /*reason*/) {}
    /// The answer is not a WebSocket upgrade; its status line, e.g.
    /// "HTTP/1.1 404 Not Found". `switching`: it was a 101 that failed the
    /// upgrade checks.
    virtual void notUpgraded(const std::string& /*statusLine*/, bool /*switching*/, const AnswerDetail& /*detail*/) {}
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
    /// A pong frame came, with its payload (after its log lines); the
    /// pointer is valid during the call only.
    virtual void pongReceived(const std::uint8_t* /*data*/, std::size_t /*size*/) {}
    /// A frame or message from the server broke RFC 6455 or the extension
    /// in use: one line saying what (ws/frame_rules.h), e.g. "opcode 0x3
    /// is reserved". The connection goes on unless the session is strict.
    virtual void protocolViolation(const std::string& /*what*/) {}
    /// A strict session failed the connection for the violation just told:
    /// it sent a close frame with `code` and waits for the server's.
    virtual void failingConnection(std::uint16_t /*code*/) {}
};

/// The cause for a failed connect stage, by netlib's errno-like code.
ConnectFailure connectFailureOf(En_HP_DiagnosticStage stage, int errorCode);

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
