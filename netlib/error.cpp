/*
 * Packs the reason a connection failed into the int of a std::error_code of one category, and
 * unpacks it again. The make functions build values through pack(), while stageOf() and its
 * siblings check the category before they take the bits apart. On top of those readers sit the
 * translations to the C interface's numbers; the translations back go through the make functions
 * and can restore only what those numbers carried. The values hold no shared state, but errorOf()
 * reads either the report now being raised or the client's last error, the latter under the
 * client's mutex.
 */
#include "netlib/error.h"

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "netlib/detail/client.h"

namespace netlib {

namespace {

// Number and detail take 12 bits each, the flag bit 24, and the stage what lies above. A stage up
// to 63 keeps the int non-negative, which the unmasked shift in stageOfValue() relies on.
constexpr int kStageShift = 25;
constexpr int kOpensslFlag = 1 << 24;
constexpr int kDetailShift = 12;
constexpr int kField = 0xFFF;

// Clamps instead of masking: an oversized detail would spill into the flag and the stage, and a
// masked one would read back as a different, plausible number. Both -1 and 5000 become 4095.
int field(int n) { return n < 0 || n > kField ? kField : n; }

// A proxy's status 407 packs as 7 << 25 | 407 << 12 = 236548096; shifting right by 25 gives back
// 7, and shifting by 12 and masking gives 407.
int pack(Stage stage, int number, int detail, bool openssl) {
    return static_cast<int>(stage) << kStageShift | (openssl ? kOpensslFlag : 0) | field(detail) << kDetailShift |
           field(number);
}

Stage stageOfValue(int v) { return static_cast<Stage>(v >> kStageShift); }
int detailOfValue(int v) { return v >> kDetailShift & kField; }
int numberOfValue(int v) { return v & kField; }
bool opensslOfValue(int v) { return (v & kOpensslFlag) != 0; }
// An OpenSSL reason shares the low bits with the errno, so a flagged value must report no errno
// here, or a reason could compare equal to an unrelated std::errc.
int errnoOfValue(int v) { return opensslOfValue(v) ? 0 : numberOfValue(v); }

std::string errnoText(int e) { return e ? std::strerror(e) : "no error number"; }

std::string operationText(int op) {
    switch (op) {
        case SO_CONNECT: return "while connecting";
        case SO_SEND: return "while sending";
        case SO_RECEIVE: return "while receiving";
        case SO_CLOSE: return "by a stop";
        default: return "during operation " + std::to_string(op);
    }
}

std::string stageText(Stage s) {
    switch (s) {
        case Stage::Ok: return "no error";
        case Stage::Call: return "call refused";
        case Stage::Setup: return "set-up failed";
        case Stage::Address: return "bad address";
        case Stage::Socket: return "socket";
        case Stage::Resolve: return "name resolution";
        case Stage::Connect: return "TCP connect";
        case Stage::Proxy: return "proxy tunnel";
        case Stage::TlsSetup: return "TLS set-up";
        case Stage::Tls: return "TLS handshake";
        case Stage::Upgrade: return "upgrade";
        case Stage::Answer: return "HTTP answer";
        case Stage::Frame: return "WebSocket frames";
        case Stage::Send: return "send";
        case Stage::Receive: return "receive";
        case Stage::Handler: return "closed by an event handler";
        case Stage::Closed: return "closed";
        case Stage::Internal: return "internal error";
    }
    // Reached only for a number that is no enumerator, such as 18 from an int put into this
    // category by hand.
    return "stage " + std::to_string(static_cast<int>(s));
}

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "tidewell"; }

    std::string message(int v) const override {
        const Stage s = stageOfValue(v);
        const int detail = detailOfValue(v);
        const int number = numberOfValue(v);
        std::string what;
        switch (s) {
            case Stage::Ok: return "no error";
            case Stage::Call:
                what = detail == SE_ILLEGAL_STATE   ? "the client is in the wrong state"
                       : detail == SE_INVALID_PARAM ? "bad argument"
                       : detail == SE_FILE          ? "the file cannot be read"
                                                    : "error " + std::to_string(detail);
                break;
            case Stage::Setup:
                what = detail == static_cast<int>(Setting::Client)  ? "the client could not be created"
                       : detail == static_cast<int>(Setting::Proxy) ? "unusable proxy setting"
                                                                    : "setting " + std::to_string(detail);
                break;
            case Stage::Address:
                what = detail == static_cast<int>(AddressProblem::Port) ? "the port is not in 1-65535"
                                                                        : "not a ws:// or wss:// address";
                break;
            case Stage::Proxy:
                what = detail ? "refused with status " + std::to_string(detail) : errnoText(number);
                break;
            case Stage::Tls:
                // Tests in the order in which makeTlsError() picks its one cause: verify result,
                // OpenSSL reason, errno.
                if (detail) {
                    what = std::string("certificate verification failed: ") + X509_verify_cert_error_string(detail);
                } else if (opensslOfValue(v)) {
                    // The reason texts are loaded with the TLS library, which
                    // a process may not have started yet.
                    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
                    // Only the reason number was kept, so a full error code is rebuilt with the
                    // SSL library's number for the lookup. The result is null when no text is
                    // known, and the bare number is shown instead.
                    const char* r = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, number));
                    what = r ? r : "OpenSSL reason " + std::to_string(number);
                } else {
                    what = errnoText(number);
                }
                break;
            case Stage::Upgrade:
                // 101 needs its own text: the status itself was right, so naming it alone would
                // not explain the failure.
                what = detail == 0     ? "the connection ended before an answer"
                       : detail == 101 ? "status 101, its upgrade headers do not match the request"
                                       : "status " + std::to_string(detail);
                break;
            case Stage::Handler:
            // Returns early because the operation completes the phrase without a colon, as in
            // "closed by a stop".
            case Stage::Closed: return stageText(s) + " " + operationText(detail);
            default: what = errnoText(number); break;
        }
        return stageText(s) + ": " + what;
    }

    // The condition holds the bare stage, not the packed int, in the same form as
    // make_error_condition(), so that equivalent() can compare the two.
    std::error_condition default_error_condition(int v) const noexcept override {
        return {static_cast<int>(stageOfValue(v)), *this};
    }

    // Equal to its stage, and to the errno it carries.
    bool equivalent(int v, const std::error_condition& cond) const noexcept override {
        if (cond.category() == *this) return static_cast<int>(stageOfValue(v)) == cond.value();
        // Without the test for 0, a value that carries no errno would equal an empty generic
        // condition, which means success.
        if (cond.category() == std::generic_category()) return errnoOfValue(v) != 0 && errnoOfValue(v) == cond.value();
        return false;
    }
};

// Error categories compare by address, so this must stay the single instance behind every value
// made here.
const Category g_category;

bool ours(const std::error_code& ec) { return ec.category() == g_category; }

}  // namespace

const std::error_category& category() noexcept { return g_category; }

std::error_code make_error_code(Stage stage, int number, int detail) noexcept {
    // Ok becomes a default error_code, which tests false and belongs to the system category;
    // number and detail are dropped.
    if (stage == Stage::Ok) return {};
    return {pack(stage, number, detail, false), g_category};
}

// Keeps one cause and drops the others. With all three zero the result is still a set error,
// because the stage bits are not zero.
std::error_code makeTlsError(int verifyResult, int opensslReason, int errnoValue) noexcept {
    if (verifyResult) return {pack(Stage::Tls, 0, verifyResult, false), g_category};
    if (opensslReason) return {pack(Stage::Tls, opensslReason, 0, true), g_category};
    return {pack(Stage::Tls, errnoValue, 0, false), g_category};
}

std::error_code make_error_code(AddressProblem problem) noexcept {
    return make_error_code(Stage::Address, EINVAL, static_cast<int>(problem));
}

std::error_code make_error_code(Setting setting) noexcept {
    return make_error_code(Stage::Setup, setting == Setting::Proxy ? EINVAL : ENOMEM, static_cast<int>(setting));
}

std::error_condition make_error_condition(Stage stage) noexcept { return {static_cast<int>(stage), g_category}; }

// These readers give Ok or 0 for another category's value, even when it is set; isFailure() is the
// one that recognises such a value as an error.
Stage stageOf(const std::error_code& ec) noexcept { return ours(ec) ? stageOfValue(ec.value()) : Stage::Ok; }
int numberOf(const std::error_code& ec) noexcept { return ours(ec) ? numberOfValue(ec.value()) : 0; }
int detailOf(const std::error_code& ec) noexcept { return ours(ec) ? detailOfValue(ec.value()) : 0; }
int errnoOf(const std::error_code& ec) noexcept { return ours(ec) ? errnoOfValue(ec.value()) : 0; }
int tlsReasonOf(const std::error_code& ec) noexcept {
    return ours(ec) && opensslOfValue(ec.value()) ? numberOfValue(ec.value()) : 0;
}

bool isFailure(const std::error_code& ec) noexcept {
    if (!ours(ec)) return static_cast<bool>(ec);
    const Stage s = stageOf(ec);
    return s != Stage::Ok && s != Stage::Closed;
}

En_HP_SocketError socketErrorOf(const std::error_code& ec) noexcept {
    switch (stageOf(ec)) {
        case Stage::Ok:
        case Stage::Closed: return SE_OK;
        case Stage::Call:
        // These two stages carry the En_HP_SocketError itself in the detail, so whoever builds
        // such a value must put it there.
        case Stage::Socket: return static_cast<En_HP_SocketError>(detailOf(ec));
        case Stage::Setup:
        case Stage::Address: return SE_INVALID_PARAM;
        case Stage::Resolve:
        case Stage::Connect:
        case Stage::Proxy: return SE_CONNECT_SERVER;
        case Stage::TlsSetup: return SE_SSL_ENV;
        case Stage::Tls: return SE_SSL_HANDSHAKE;
        case Stage::Upgrade:
        case Stage::Answer: return SE_HTTP_PARSE;
        case Stage::Frame: return SE_WS_FRAME;
        case Stage::Send:
        case Stage::Receive:
        case Stage::Internal: return SE_NETWORK;
        case Stage::Handler: return SE_CLOSED_BY_HANDLER;
    }
    return SE_NETWORK;
}

std::pair<En_HP_SocketOperation, int> closeEventOf(const std::error_code& ec) noexcept {
    const int number = numberOf(ec);
    switch (stageOf(ec)) {
        case Stage::Ok: return {SO_UNKNOWN, 0};
        case Stage::Handler:
        case Stage::Closed: return {static_cast<En_HP_SocketOperation>(detailOf(ec)), 0};
        case Stage::Call:
        case Stage::Setup:
        case Stage::Address:
        case Stage::Socket:
        case Stage::Resolve:
        case Stage::Connect:
        case Stage::Proxy:
        case Stage::TlsSetup: return {SO_CONNECT, number};
        // The pair does not say whether its code is a verify result, an OpenSSL reason or an
        // errno.
        case Stage::Tls: return {SO_CONNECT, detailOf(ec) ? detailOf(ec) : number};
        case Stage::Upgrade:
        case Stage::Answer:
        case Stage::Frame:
        case Stage::Receive: return {SO_RECEIVE, number};
        case Stage::Send: return {SO_SEND, number};
        case Stage::Internal: return {SO_UNKNOWN, number};
    }
    return {SO_UNKNOWN, number};
}

// Socket failures share DS_CONNECT with connect failures, so errorOfDiagnostic() turns them into
// Stage::Connect. For TLS only the verify result is given, which is 0 when the cause was a reason
// or an errno.
std::pair<En_HP_DiagnosticStage, int> diagnosticOf(const std::error_code& ec) noexcept {
    switch (stageOf(ec)) {
        case Stage::Resolve: return {DS_RESOLVE, numberOf(ec)};
        case Stage::Socket:
        case Stage::Connect: return {DS_CONNECT, numberOf(ec)};
        case Stage::Tls: return {DS_TLS, detailOf(ec)};
        case Stage::Proxy: return {DS_PROXY, detailOf(ec)};
        default: return {static_cast<En_HP_DiagnosticStage>(0), 0};
    }
}

std::error_code errorOfDiagnostic(En_HP_DiagnosticStage stage, int errorCode) noexcept {
    switch (stage) {
        case DS_RESOLVE: return make_error_code(Stage::Resolve, errorCode);
        case DS_CONNECT: return make_error_code(Stage::Connect, errorCode);
        case DS_TLS: return makeTlsError(errorCode, 0, 0);
        // The status belongs in the detail, not the number: {DS_PROXY, 407} reads back as "refused
        // with status 407".
        case DS_PROXY: return make_error_code(Stage::Proxy, 0, errorCode);
    }
    return make_error_code(Stage::Internal);
}

std::error_code errorOfCloseEvent(En_HP_SocketOperation operation, int errorCode) noexcept {
    switch (operation) {
        case SO_CONNECT: return make_error_code(Stage::Connect, errorCode);
        case SO_SEND: return make_error_code(Stage::Send, errorCode);
        case SO_RECEIVE:
            // A receive with code 0 is the peer's orderly close, which isFailure() does not count;
            // with an errno it is a failed read.
            return errorCode ? make_error_code(Stage::Receive, errorCode) : make_error_code(Stage::Closed, 0, SO_RECEIVE);
        case SO_CLOSE: return make_error_code(Stage::Closed, 0, SO_CLOSE);
        default: return make_error_code(Stage::Internal, errorCode);
    }
}

std::error_code errorOfUnverified(int verifyResult) noexcept { return makeTlsError(verifyResult, 0, 0); }

std::error_code errorOf(HP_HttpClient client) {
    if (!client) return {};
    // Inside a hook the value being reported wins over the stored last error, and this path
    // returns without taking the client's mutex.
    if (detail::t_reportingCore == client) return {detail::t_reportedError, g_category};
    // The error_code is copied out while the lock is held, so a concurrent change cannot mix one
    // value's int with another's category.
    std::lock_guard lk(client->m_stateMutex);
    return client->m_lastError;
}

}  // namespace netlib
