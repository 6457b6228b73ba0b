// netlib/error.h: the one error value and the C interface's numbers made
// from it (the last error, the close event's pair, the diagnostics hook's
// stage and code), one row per way a connection fails or ends, as the
// library raises them; and the way back from the hooks' and the close
// event's fields.
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <openssl/x509_vfy.h>

#include "netlib/error.h"

namespace {

using netlib::Stage;

// One error beside each number and text the C interface derives from it. The expected values are
// written out by hand, so a change to the packing or to a mapping shows up as a failed row.
struct Row {
    const char* name;
    std::error_code error;
    int value;  // the packed int: stage << 25 | TLS-reason flag << 24 | detail << 12 | number
    En_HP_SocketError lastError;
    En_HP_SocketOperation operation;
    int closeCode;
    int diagnosticStage;  // 0: no hook reports it
    int diagnosticCode;
    int errnoValue;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

// Number and detail have 12 bits each, so arguments must lie in 0 to 4095 or they run into the
// next field. The proxy_407 row, with ECONNREFUSED as 111, packs to 7 << 25 | 407 << 12 | 111 =
// 236548207. The TLS-reason flag is not covered, which is why tls_alert spells its value out.
constexpr int pack(int stage, int detail, int number) { return stage << 25 | detail << 12 | number; }

// What the detail holds depends on the stage: a socket error for bind and refused_call, which
// becomes the last error; the proxy's status for proxy_407, which the hook reports in place of the
// errno; the operation for the handler and closed rows, which goes into the close event. The
// message texts come partly from the C library and OpenSSL, so they follow those libraries'
// wording.
const Row kRows[] = {
    {"resolve", netlib::make_error_code(Stage::Resolve, EHOSTUNREACH), pack(5, 0, EHOSTUNREACH), SE_CONNECT_SERVER,
     SO_CONNECT, EHOSTUNREACH, DS_RESOLVE, EHOSTUNREACH, EHOSTUNREACH, "name resolution: No route to host"},
    {"refused", netlib::make_error_code(Stage::Connect, ECONNREFUSED), pack(6, 0, ECONNREFUSED), SE_CONNECT_SERVER,
     SO_CONNECT, ECONNREFUSED, DS_CONNECT, ECONNREFUSED, ECONNREFUSED, "TCP connect: Connection refused"},
    {"bind", netlib::make_error_code(Stage::Socket, EADDRINUSE, SE_SOCKET_BIND), pack(4, SE_SOCKET_BIND, EADDRINUSE),
     SE_SOCKET_BIND, SO_CONNECT, EADDRINUSE, DS_CONNECT, EADDRINUSE, EADDRINUSE, "socket: Address already in use"},
    {"proxy_407", netlib::make_error_code(Stage::Proxy, ECONNREFUSED, 407), pack(7, 407, ECONNREFUSED),
     SE_CONNECT_SERVER, SO_CONNECT, ECONNREFUSED, DS_PROXY, 407, ECONNREFUSED, "proxy tunnel: refused with status 407"},
    {"proxy_silent", netlib::make_error_code(Stage::Proxy, ETIMEDOUT), pack(7, 0, ETIMEDOUT), SE_CONNECT_SERVER,
     SO_CONNECT, ETIMEDOUT, DS_PROXY, 0, ETIMEDOUT, "proxy tunnel: Connection timed out"},
    {"tls_verify", netlib::makeTlsError(X509_V_ERR_CERT_HAS_EXPIRED, 0, 0), pack(9, X509_V_ERR_CERT_HAS_EXPIRED, 0),
     SE_SSL_HANDSHAKE, SO_CONNECT, X509_V_ERR_CERT_HAS_EXPIRED, DS_TLS, X509_V_ERR_CERT_HAS_EXPIRED, 0,
     "TLS handshake: certificate verification failed: certificate has expired"},
    // An alert from the server: the OpenSSL reason (SSL_R_TLSV1_ALERT_UNKNOWN_CA), flagged as such.
    {"tls_alert", netlib::makeTlsError(0, 1048, 0), 9 << 25 | 1 << 24 | 1048, SE_SSL_HANDSHAKE, SO_CONNECT, 1048, DS_TLS,
     0, 0, "TLS handshake: tlsv1 alert unknown ca"},
    {"tls_peer_left", netlib::makeTlsError(0, 0, ECONNRESET), pack(9, 0, ECONNRESET), SE_SSL_HANDSHAKE, SO_CONNECT,
     ECONNRESET, DS_TLS, 0, ECONNRESET, "TLS handshake: Connection reset by peer"},
    {"tls_setup", netlib::make_error_code(Stage::TlsSetup, EINVAL), pack(8, 0, EINVAL), SE_SSL_ENV, SO_CONNECT, EINVAL,
     0, 0, EINVAL, "TLS set-up: Invalid argument"},
    {"not_http", netlib::make_error_code(Stage::Answer, EBADMSG), pack(11, 0, EBADMSG), SE_HTTP_PARSE, SO_RECEIVE,
     EBADMSG, 0, 0, EBADMSG, "HTTP answer: Bad message"},
    {"frame", netlib::make_error_code(Stage::Frame, EMSGSIZE), pack(12, 0, EMSGSIZE), SE_WS_FRAME, SO_RECEIVE, EMSGSIZE,
     0, 0, EMSGSIZE, "WebSocket frames: Message too long"},
    {"reset", netlib::make_error_code(Stage::Receive, ECONNRESET), pack(14, 0, ECONNRESET), SE_NETWORK, SO_RECEIVE,
     ECONNRESET, 0, 0, ECONNRESET, "receive: Connection reset by peer"},
    {"send", netlib::make_error_code(Stage::Send, EPIPE), pack(13, 0, EPIPE), SE_NETWORK, SO_SEND, EPIPE, 0, 0, EPIPE,
     "send: Broken pipe"},
    {"handler", netlib::make_error_code(Stage::Handler, 0, SO_RECEIVE), pack(15, SO_RECEIVE, 0), SE_CLOSED_BY_HANDLER,
     SO_RECEIVE, 0, 0, 0, 0, "closed by an event handler while receiving"},
    {"peer_closed", netlib::make_error_code(Stage::Closed, 0, SO_RECEIVE), pack(16, SO_RECEIVE, 0), SE_OK, SO_RECEIVE,
     0, 0, 0, 0, "closed while receiving"},
    {"stopped", netlib::make_error_code(Stage::Closed, 0, SO_CLOSE), pack(16, SO_CLOSE, 0), SE_OK, SO_CLOSE, 0, 0, 0, 0,
     "closed by a stop"},
    {"refused_call", netlib::make_error_code(Stage::Call, 0, SE_ILLEGAL_STATE), pack(1, SE_ILLEGAL_STATE, 0),
     SE_ILLEGAL_STATE, SO_CONNECT, 0, 0, 0, 0, "call refused: the client is in the wrong state"},
    {"caught", netlib::make_error_code(Stage::Internal, EIO), pack(17, 0, EIO), SE_NETWORK, SO_UNKNOWN, EIO, 0, 0, EIO,
     "internal error: Input/output error"},
};

class ErrorRow : public testing::TestWithParam<Row> {};

// Takes one row through every conversion, then sends the hook's stage and code back the other way.
TEST_P(ErrorRow, GivesEachNumberOfTheCInterface) {
    const Row& r = GetParam();
    const std::error_code& e = r.error;
    // Error categories are the same only if they are the same object, so the addresses are
    // compared.
    EXPECT_EQ(&e.category(), &netlib::category());
    EXPECT_STREQ(e.category().name(), "tidewell");
    EXPECT_EQ(e.value(), r.value) << std::hex << e.value();
    EXPECT_EQ(e.message(), r.message);
    EXPECT_EQ(netlib::socketErrorOf(e), r.lastError);
    EXPECT_EQ(netlib::closeEventOf(e), std::make_pair(r.operation, r.closeCode));
    const auto [stage, code] = netlib::diagnosticOf(e);
    // Compared as an int because 0, for errors no hook reports, stands beside the enum's values in
    // the table.
    EXPECT_EQ(static_cast<int>(stage), r.diagnosticStage);
    EXPECT_EQ(code, r.diagnosticCode);
    EXPECT_EQ(netlib::errnoOf(e), r.errnoValue);
    // It is its stage, and its errno when it has one.
    EXPECT_TRUE(e == netlib::stageOf(e));
    // No row has the Upgrade stage, so this catches a comparison that matches too freely.
    EXPECT_FALSE(e == Stage::Upgrade);
    // Rows such as tls_verify and stopped carry no errno, and there is no condition to compare
    // them with.
    if (r.errnoValue) {
        EXPECT_TRUE(e == std::error_condition(r.errnoValue, std::generic_category()));
    }
    // Likewise, none of the rows carries ENOTSOCK.
    EXPECT_FALSE(e == std::errc::not_a_socket);
    // What a hook hears comes back as the same stage and code.
    if (r.diagnosticStage) {
        // Only the hook's two fields go in, so the rebuilt error can differ from the row's. For
        // proxy_407 the hook passes 407 and the ECONNREFUSED is not among its fields, hence the
        // comparison of stage and code alone.
        const std::error_code back =
            netlib::errorOfDiagnostic(static_cast<En_HP_DiagnosticStage>(r.diagnosticStage), r.diagnosticCode);
        EXPECT_EQ(netlib::diagnosticOf(back), std::make_pair(stage, code));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Error, NumbersPastTwelveBitsAreKeptAtTheirLimit) {
    // The arguments are the number, then the detail. Unlimited, 5000 would carry into the detail's
    // lowest bit, as it is 4096 + 904, and -1 would set every bit up through the stage. Both end
    // at 4095 and the stage stays intact.
    const std::error_code e = netlib::make_error_code(Stage::Proxy, 5000, -1);
    EXPECT_EQ(netlib::stageOf(e), Stage::Proxy);
    EXPECT_EQ(netlib::numberOf(e), 4095);
    EXPECT_EQ(netlib::detailOf(e), 4095);
}

TEST(Error, NoneAndAnotherCategory) {
    EXPECT_FALSE(netlib::make_error_code(Stage::Ok));
    EXPECT_FALSE(netlib::isFailure({}));
    // A stop has a non-zero value and so converts to true, which is why callers need isFailure()
    // rather than the plain bool test to tell it from a fault.
    EXPECT_FALSE(netlib::isFailure(netlib::make_error_code(Stage::Closed, 0, SO_CLOSE)));
    EXPECT_TRUE(netlib::isFailure(netlib::make_error_code(Stage::Connect, ECONNREFUSED)));
    // An error of the generic category: its value is ECONNREFUSED, but it was not packed by
    // netlib.
    const std::error_code other = std::make_error_code(std::errc::connection_refused);
    EXPECT_TRUE(netlib::isFailure(other));
    // The stage and errno are unpacked only from netlib's own category. Read as packed bits, a
    // foreign value would give a meaningless stage.
    EXPECT_EQ(netlib::stageOf(other), Stage::Ok);
    EXPECT_EQ(netlib::errnoOf(other), 0);
    EXPECT_EQ(netlib::socketErrorOf({}), SE_OK);
    // An address or a setting above netlib is an error of the same category.
    const std::error_code port = netlib::AddressProblem::Port;
    EXPECT_EQ(port.message(), "bad address: the port is not in 1-65535");
    const std::error_code client = netlib::Setting::Client;
    EXPECT_EQ(client.message(), "set-up failed: the client could not be created");
}

TEST(Error, TheCloseEventsPairComesBack) {
    struct Pair {
        En_HP_SocketOperation op;
        int code;
        Stage stage;
    };
    // The operation alone does not decide the stage: SO_RECEIVE with ECONNRESET is a failed
    // receive, with 0 an orderly close. The way back is also narrower than the way out, since the
    // table's proxy_407 row gives the same pair as a refused connect and this pair comes back as
    // Connect.
    for (const Pair p : {Pair{SO_CONNECT, ECONNREFUSED, Stage::Connect}, Pair{SO_RECEIVE, ECONNRESET, Stage::Receive},
                         Pair{SO_RECEIVE, 0, Stage::Closed}, Pair{SO_SEND, EPIPE, Stage::Send},
                         Pair{SO_CLOSE, 0, Stage::Closed}, Pair{SO_UNKNOWN, EIO, Stage::Internal}}) {
        const std::error_code e = netlib::errorOfCloseEvent(p.op, p.code);
        EXPECT_EQ(netlib::stageOf(e), p.stage) << p.op << " " << p.code;
        // Whatever stage was chosen, the pair itself must survive the round trip unchanged.
        EXPECT_EQ(netlib::closeEventOf(e), std::make_pair(p.op, p.code));
    }
}

}  // namespace
