// Why a connection failed or ended, as one std::error_code (C++ only; the C
// interface of hp_netlib.h does not include this header).
//
// Every failure netlib finds, and every failure the layers above it report
// for a connection (a bad address, a client that could not be made), is one
// value of one category, "tidewell". Its int packs three numbers:
//
//   bits 25..30  the Stage that failed (resolve, TCP connect, proxy tunnel,
//                TLS, upgrade, frames, send, ...)
//   bit  24      the low number is the TLS library's reason, not an errno
//   bits 12..23  the stage's own number: the HTTP status of a proxy or an
//                answer, the X509_V_ERR_* verify result of TLS, the socket
//                operation of a handler's close, the En_HP_SocketError of a
//                refused call, the AddressProblem or Setting above netlib
//   bits  0..11  the errno of the failure, or (bit 24) the OpenSSL reason
//                (ERR_GET_REASON) of a TLS failure that has one
//
// One category rather than one per stage: a failure is "ours" by one
// comparison, a stage is a case of one switch, and the C interface's numbers
// (last error, the close event's pair, the diagnostics stage) come from one
// function each below. The value compares equal to its Stage (an error
// condition: `ec == netlib::Stage::Tls`) and, when it carries an errno, to
// that std::errc (`ec == std::errc::connection_refused`).
//
// Thread safety: everything here is a pure function of the value, except
// errorOf(), which reads the client as HP_Client_GetLastError does.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "netlib/hp_netlib.h"

namespace netlib {

enum class Stage : int {
    Ok = 0,
    Call = 1,       // a call refused: the client's state, an argument, a file (detail: En_HP_SocketError)
    Setup = 2,      // the client or a setting of it could not be made (detail: Setting)
    Address = 3,    // the address cannot be used (detail: AddressProblem)
    Socket = 4,     // the socket could not be made or bound (detail: SE_SOCKET_CREATE or SE_SOCKET_BIND)
    Resolve = 5,    // the name did not resolve
    Connect = 6,    // no TCP connection
    Proxy = 7,      // the HTTP proxy did not open the tunnel (detail: its status, 0 when it did not answer)
    TlsSetup = 8,   // no TLS context, or it does not fit the connection
    Tls = 9,        // the TLS handshake failed (detail: the verify result, 0 when verification was not the cause)
    Upgrade = 10,   // the answer is not a WebSocket upgrade (detail: its status)
    Answer = 11,    // the answer is not HTTP
    Frame = 12,     // bytes after the upgrade are not WebSocket frames
    Send = 13,      // a write failed
    Receive = 14,   // a read failed, the peer reset
    Handler = 15,   // an event handler ended the connection (detail: the operation)
    Closed = 16,    // no failure: stopped, destroyed, or closed by the peer (detail: the operation)
    Internal = 17,  // the library caught what it did not expect
};

/// What was wrong with an address (Stage::Address).
enum class AddressProblem : int {
    Scheme = 1,  // not a ws:// or wss:// address (or no host)
    Port = 2,    // the port is not in 1..65535
};

/// What could not be made (Stage::Setup).
enum class Setting : int {
    Client = 1,  // the client object
    Proxy = 2,   // the proxy setting (an unusable proxy address)
};

/// The category; its name() is "tidewell".
const std::error_category& category() noexcept;

/// A value of the category. `number` is the errno, `detail` the stage's own
/// number (see the top); both are kept to 12 bits (larger ones, and
/// negative ones, become 4095).
std::error_code make_error_code(Stage stage, int number = 0, int detail = 0) noexcept;
/// A failed TLS handshake: the verify result when verification failed, else
/// the OpenSSL reason when there is one, else the errno.
std::error_code makeTlsError(int verifyResult, int opensslReason, int errnoValue) noexcept;
std::error_code make_error_code(AddressProblem problem) noexcept;
std::error_code make_error_code(Setting setting) noexcept;
std::error_condition make_error_condition(Stage stage) noexcept;

/// The parts of a value (Stage::Ok, 0, 0 for one of another category).
Stage stageOf(const std::error_code& ec) noexcept;
int numberOf(const std::error_code& ec) noexcept;
int detailOf(const std::error_code& ec) noexcept;
/// The errno it carries, 0 for none.
int errnoOf(const std::error_code& ec) noexcept;
/// The OpenSSL reason of a TLS failure, 0 for none.
int tlsReasonOf(const std::error_code& ec) noexcept;
/// A failure, not an end that nobody need explain (Ok, Closed); another
/// category's value is one when it is set.
bool isFailure(const std::error_code& ec) noexcept;

// ---- the C interface's numbers, each from the one value -------------------
/// HP_Client_GetLastError's code (SE_OK for Ok and Closed).
En_HP_SocketError socketErrorOf(const std::error_code& ec) noexcept;
/// The close event's pair: the socket operation and its errno-like code
/// (for TLS the verify result, else the OpenSSL reason, else the errno).
std::pair<En_HP_SocketOperation, int> closeEventOf(const std::error_code& ec) noexcept;
/// The onStageError hook's stage and errorCode; {0, 0} for a value no hook
/// reports.
std::pair<En_HP_DiagnosticStage, int> diagnosticOf(const std::error_code& ec) noexcept;

// ---- and back, for code above the C interface -----------------------------
/// The value of an onStageError call, from its fields alone (the OpenSSL
/// reason of a TLS failure is not among them: use errorOf inside the hook).
std::error_code errorOfDiagnostic(En_HP_DiagnosticStage stage, int errorCode) noexcept;
/// The value of a close event, from its pair alone: SO_CONNECT the connect
/// stage, SO_SEND and SO_RECEIVE theirs (Closed for a receive without an
/// errno, the peer's close), SO_CLOSE Closed.
std::error_code errorOfCloseEvent(En_HP_SocketOperation operation, int errorCode) noexcept;
/// The value of an onTlsUnverified call.
std::error_code errorOfUnverified(int verifyResult) noexcept;
/// Inside a diagnostics hook of `client` on the thread that raised it: the
/// failure it reports, in full. Elsewhere: the client's last error (what
/// HP_Client_GetLastError and the close event were derived from); Ok for a
/// null client.
std::error_code errorOf(HP_HttpClient client);

}  // namespace netlib

template <>
struct std::is_error_condition_enum<netlib::Stage> : std::true_type {};
template <>
struct std::is_error_code_enum<netlib::AddressProblem> : std::true_type {};
template <>
struct std::is_error_code_enum<netlib::Setting> : std::true_type {};
