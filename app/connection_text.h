// The sentences that say why a connection failed or ended, and what was
// sent, for the front ends that explain a connection (the terminal's
// standard error, the window's status line): one wording for both. Each
// is one line of UTF-8 in which a server's or a resolver's text is made
// harmless by the log's own rule (nothing in it acts on a terminal, a line
// break or a NUL shows escaped, bytes that are no UTF-8 as "?").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ws/diagnostics.h"

namespace tw {

/// A server's or a resolver's UTF-8 text made safe to show on one line.
std::string visibleText(const std::string& utf8);

/// The one line that says why a connection failed before its upgrade, by
/// its error's stage: "cannot connect to host:port: connection refused",
/// "TLS handshake failed: REASON (certificate subject: SUBJECT)" (saying so
/// when the server wanted a client certificate or refused the one given),
/// "the proxy HOST:PORT refused the tunnel: STATUS LINE", "the server did
/// not upgrade the connection: STATUS LINE" with a 401's WWW-Authenticate
/// and a redirect's Location, and the like.
std::string failureText(const ws::Failure& failure, bool clientCertificateGiven);
/// The warning of a connect whose certificate did not verify (--insecure).
std::string tlsUnverifiedText(const ws::Failure& unverified);
/// "subprotocol: NAME", or that the server chose none.
std::string subprotocolText(const std::string& protocol);
/// "the server closed the connection: code 4001, reason 'go away'";
/// `answer`: the client had sent its close first.
std::string serverCloseText(const ws::CloseFrame& frame, bool answer);
/// "3 messages were not sent: ..." for sends a close found still queued.
std::string sendsLostText(std::size_t sends);
/// "sent 5 bytes: 48 65 6c 6c 6f" for a binary message (the first bytes
/// only of a long one), "sent 5 bytes of text" for a text message, and the
/// like for a ping or a close frame.
std::string sentText(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size);

}  // namespace tw
