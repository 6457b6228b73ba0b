// netlib against an independent server: Python's websockets package, plain
// and over TLS with certificates of a test CA.
#include <cstdlib>

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

// Drives a netlib client against a server process and judges it by the events and frames a
// Recorder collects. A test starts its peer, makes a client from the Recorder, waits for the
// upgrade, then sends frames and waits until the count of complete frames reaches the expected
// number before it reads them. The plain tests and the successful TLS ones share
// connectAndUpgrade; the refusal tests start the client themselves, since no upgrade ever comes
// there. A TLS client needs its SSL context set up before it is started.
std::vector<std::string> peerArgs(const std::string& mode, std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {pythonPath(), peerScript("ws_server.py"), "--mode", mode, "--lifetime", "60"};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// Both patterns follow from the index alone, so a failure repeats exactly. Text cycles through a
// to z and is valid UTF-8 at any length. Binary steps by 131, which is odd, so 256 consecutive
// bytes take each value once: 7, 138, 13 and so on. Both repeat and therefore compress well, which
// the compression test needs.
std::string payloadOf(std::size_t size, bool text) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = text ? static_cast<char>('a' + i % 26) : static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

// WebSocket requires client frames to be masked; four different bytes make a mask applied at the
// wrong offset show up as a changed echo.
const std::uint8_t kMask[4] = {0xa1, 0xb2, 0xc3, 0xd4};

// Sends one whole message: final is 1 and the reserved bits are 0. The message thus goes out
// marked as uncompressed even when permessage-deflate was agreed, which the extension allows for
// each message separately.
bool sendFrame(HP_HttpClient c, std::uint8_t opcode, const std::string& payload) {
    return HP_HttpClient_SendWSMessage(c, 1, 0, opcode, kMask, reinterpret_cast<const std::uint8_t*>(payload.data()),
                                       static_cast<int>(payload.size()), 0) != 0;
}

/// Connects rec's new client to host:port and performs the upgrade,
/// offering extensions unless empty.
void connectAndUpgrade(Recorder& rec, HP_HttpClient c, const std::string& host, int port,
                       const std::string& extensions = {}) {
    // An IPv6 literal needs brackets, or its own colons would run into the port: "::1" with port
    // 8080 gives "[::1]:8080".
    std::string hp = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    // Set before the start, because the handshake callback can run as soon as the connection is
    // up. It captures copies, so it does not depend on this function's locals after the return.
    rec.onHandShake = [hp, extensions](HP_HttpClient client) {
        return sendUpgrade(client, hp, "/", extensions) ? HR_OK : HR_ERROR;
    };
    // The 0 after the port asks for a synchronous connect, so a refused TCP connection fails here
    // and not in a later event.
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, host.c_str(), static_cast<std::uint16_t>(port), 0,
                                                           "0.0.0.0", 0));
    ASSERT_TRUE(rec.waitForEvent("upgrade")) << "no answer";
    // Comparing the whole list also catches a second upgrade event, not just a wrong result.
    ASSERT_EQ(rec.eventsStartingWith("upgrade"), std::vector<std::string>{"upgrade 1"});
}

TEST(WebSocketsPeer, EchoesTextAndBinaryOfEverySize) {
    PeerProcess peer(peerArgs("echo"));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    connectAndUpgrade(rec, c, "127.0.0.1", peer.port());
    // The sizes sit on the edges of the frame length encoding: up to 125 fits the 7-bit field, 126
    // to 65535 takes 16 bits, and 65536 upwards takes 64.
    const std::size_t sizes[] = {0, 125, 126, 65535, 65536, 1 << 20};
    std::size_t expectedFrames = 0;
    for (bool text : {true, false}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE((text ? "text " : "binary ") + std::to_string(size));
            std::string payload = payloadOf(size, text);
            ASSERT_TRUE(sendFrame(c, text ? HP_WS_TEXT : HP_WS_BINARY, payload));
            ++expectedFrames;
            // The connection is reused for both opcodes, so the count runs on from 1 to 12 and the
            // newest frame is the echo of the message just sent.
            ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == expectedFrames; }, 20s));
            Frame f = rec.frames().back();
            EXPECT_EQ(f.opcode, text ? HP_WS_TEXT : HP_WS_BINARY);
            EXPECT_TRUE(f.final);
            EXPECT_FALSE(f.masked);
            EXPECT_EQ(f.length, size);
            // Compared inside EXPECT_TRUE so that a mismatch does not print up to a mebibyte of
            // payload.
            EXPECT_TRUE(f.payload == payload) << "payload differs";
        }
    }
    EXPECT_EQ(rec.closeCount(), 0);
}

TEST(WebSocketsPeer, CompressedEchoesArriveInflated) {
    PeerProcess peer(peerArgs("echo", {"--compression"}));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    connectAndUpgrade(rec, c, "127.0.0.1", peer.port(), "permessage-deflate; client_max_window_bits");
    // Checked before anything is sent: without an agreed extension the echoes would come back raw
    // and the checks below would fail for a less obvious reason.
    ASSERT_EQ(rec.eventsStartingWith("header Sec-WebSocket-Extensions: permessage-deflate").size(), 1u)
        << "the server accepted the offer";
    // Five texts that repeat each other (so later ones lean on the shared
    // window), a large one, and a binary message.
    std::vector<std::pair<std::uint8_t, std::string>> sent;
    for (int i = 0; i < 5; ++i) sent.emplace_back(HP_WS_TEXT, "你好 😀 hello, hello #" + std::to_string(i));
    sent.emplace_back(HP_WS_TEXT, payloadOf(300000, true));
    sent.emplace_back(HP_WS_BINARY, payloadOf(4096, false));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sendFrame(c, sent[i].first, sent[i].second));
        ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == i + 1; }, 20s));
        const Frame f = rec.frames().back();
        EXPECT_EQ(f.opcode, sent[i].first);
        // The three reserved bits are read as one number with RSV1 on top, so binary 100 gives 4.
        EXPECT_EQ(f.reserved, 4) << "the echo came compressed";
        // The length is that of the compressed bytes on the wire, while the payload holds the
        // inflated text, so the two differ here.
        EXPECT_LT(f.length, sent[i].second.size()) << "and smaller than what it carries";
        EXPECT_TRUE(f.payload == sent[i].second) << "payload differs";
    }
    EXPECT_EQ(rec.closeCount(), 0);
}

TEST(WebSocketsPeer, PingIsDeliveredAndNotAnswered) {
    PeerProcess peer(peerArgs("ping"));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    connectAndUpgrade(rec, c, "127.0.0.1", peer.port());
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 1; }));
    Frame ping = rec.frames().at(0);
    EXPECT_EQ(ping.opcode, HP_WS_PING);
    EXPECT_EQ(ping.payload, "tw-ping");
    // A message of ours, echoed, shows what went out in between: nothing but it.
    ASSERT_TRUE(sendFrame(c, HP_WS_TEXT, "after ping"));
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 2; }));
    EXPECT_EQ(rec.frames().at(1).payload, "after ping");
    // An automatic pong would be recorded as a third send.
    EXPECT_EQ(rec.eventsStartingWith("send").size(), 2u) << "the request and our message, no pong";
}

TEST(WebSocketsPeer, CloseFrameIsDeliveredAndNotAnswered) {
    PeerProcess peer(peerArgs("close"));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    connectAndUpgrade(rec, c, "127.0.0.1", peer.port());
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 1; }));
    Frame close = rec.frames().at(0);
    EXPECT_EQ(close.opcode, HP_WS_CLOSE);
    // The close status 1000 in network byte order: 0x03e8 is 3 * 256 + 232.
    EXPECT_EQ(close.payload, std::string("\x03\xe8", 2));
    EXPECT_EQ(rec.eventsStartingWith("send").size(), 1u) << "no close frame of the library's own";
    ASSERT_TRUE(HP_Client_Stop(c));
    EXPECT_EQ(rec.closeCount(), 1);
}

TEST(WebSocketsPeer, ConnectsOverIpv6) {
    PeerProcess peer(peerArgs("echo", {"--host", "::1"}));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    connectAndUpgrade(rec, c, "::1", peer.port());
    ASSERT_TRUE(sendFrame(c, HP_WS_TEXT, "v6"));
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 1; }));
    EXPECT_EQ(rec.frames().at(0).payload, "v6");
    char addr[64];
    int len = sizeof addr;
    uint16_t port = 0;
    ASSERT_TRUE(HP_Client_GetLocalAddress(c, addr, &len, &port));
    // The local address must be an IPv6 one although connectAndUpgrade passes the IPv4 wildcard as
    // bind address.
    EXPECT_STREQ(addr, "::1");
}

// ---- TLS ---------------------------------------------------------------------------

class TlsPeer : public ::testing::Test {
protected:
    // Runs once per suite, so the tests of a suite share one CA. TlsRefused inherits this and gets
    // a directory and CA of its own, as gtest sets up and tears down each suite separately.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_ca = new TestCa(s_dir->path());
    }
    // The CA goes first because it was built on the directory's path.
    static void TearDownTestSuite() {
        delete s_ca;
        delete s_dir;
    }
    static TempDir* s_dir;
    static TestCa* s_ca;

    // The caller must hold the returned pointer for as long as it needs the server.
    std::unique_ptr<PeerProcess> serve(TestCa::Leaf kind) {
        auto files = s_ca->leaf(kind);
        return std::make_unique<PeerProcess>(peerArgs("echo", {"--cert", files.chain, "--key", files.key}));
    }
};
TempDir* TlsPeer::s_dir = nullptr;
TestCa* TlsPeer::s_ca = nullptr;

TEST_F(TlsPeer, ValidChainConnectsByNameAndByAddress) {
    // The one valid certificate has to match both as a DNS name and as an IP address.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto peer = serve(TestCa::Leaf::Valid);
        ASSERT_GT(peer->port(), 0);
        Recorder rec;
        HP_HttpClient c = rec.makeClient(true);
        ASSERT_TRUE(HP_SSLClient_SetupSSLContext(c, SSL_VM_PEER, nullptr, nullptr, nullptr, s_ca->rootFile().c_str()));
        connectAndUpgrade(rec, c, host, peer->port());
        EXPECT_NE(rec.threadOf("handshake"), std::this_thread::get_id()) << "TLS completes on the worker";
        // With a synchronous connect the connect event comes on the thread that called start,
        // unlike the handshake event.
        EXPECT_EQ(rec.threadOf("connect"), std::this_thread::get_id());
        ASSERT_TRUE(sendFrame(c, HP_WS_BINARY, std::string(70000, 'q')));
        ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 1; }));
        EXPECT_EQ(rec.frames().at(0).payload, std::string(70000, 'q'));
        const void* info = nullptr;
        ASSERT_TRUE(HP_SSLClient_GetSSLSessionInfo(c, SSL_SSI_PROTOCOL, &info));
        EXPECT_STREQ(static_cast<const char*>(info), "TLSv1.3");
        // Server name indication carries host names only, not address literals, so there is a name
        // to check in the first pass alone.
        if (std::string(host) == "localhost") {
            ASSERT_TRUE(HP_SSLClient_GetSSLSessionInfo(c, SSL_SSI_SERVER_NAME, &info));
            EXPECT_STREQ(static_cast<const char*>(info), "localhost");
        }
    }
}

TEST_F(TlsPeer, DefaultStoreHonoursSslCertFile) {
    auto peer = serve(TestCa::Leaf::Valid);
    ASSERT_GT(peer->port(), 0);
    ::setenv("SSL_CERT_FILE", s_ca->rootFile().c_str(), 1);
    Recorder rec;
    HP_HttpClient c = rec.makeClient(true);
    // With no CA file given, trust must come from OpenSSL's default locations, which SSL_CERT_FILE
    // overrides. The result is kept and asserted only after the variable is removed, so a failure
    // cannot leave it set for later tests.
    bool setUp = HP_SSLClient_SetupSSLContext(c, SSL_VM_PEER, nullptr, nullptr, nullptr, nullptr) != 0;
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(setUp);
    connectAndUpgrade(rec, c, "localhost", peer->port());
}

TEST_F(TlsPeer, HttpsClientWithoutContextDoesNotStart) {
    Recorder rec;
    HP_HttpClient c = rec.makeClient(true);
    EXPECT_FALSE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", 1, 0, nullptr, 0));
    // The error code shows that the missing context stopped the start, not a failed connect to
    // port 1.
    EXPECT_EQ(HP_Client_GetLastError(c), SE_SSL_ENV);
}

// One refused certificate: the name becomes the test's name, and verifyError is the OpenSSL
// verification code the close event must carry.
struct BadCert {
    const char* name;
    TestCa::Leaf kind;
    int verifyError;
};

class TlsRefused : public TlsPeer, public ::testing::WithParamInterface<BadCert> {};

TEST_P(TlsRefused, HandshakeFailsWithOneCloseEvent) {
    const BadCert& bc = GetParam();
    auto peer = serve(bc.kind);
    ASSERT_GT(peer->port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient(true);
    ASSERT_TRUE(HP_SSLClient_SetupSSLContext(c, SSL_VM_PEER, nullptr, nullptr, nullptr, s_ca->rootFile().c_str()));
    // Would send the request if the handshake ever succeeded, and the handshake event would then
    // fail the check below.
    rec.onHandShake = [](HP_HttpClient client) { return sendUpgrade(client, "localhost") ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "localhost", static_cast<std::uint16_t>(peer->port()), 0,
                                                           "0.0.0.0", 0))
        << "TCP connects; TLS fails after start";
    ASSERT_TRUE(rec.waitClosed());
    // The close event carries the precise verification error, whereas the client's last error
    // holds only the general handshake code.
    EXPECT_EQ(rec.closeInfo(), std::make_pair(int(SO_CONNECT), bc.verifyError));
    EXPECT_TRUE(rec.eventsStartingWith("handshake").empty());
    EXPECT_EQ(HP_Client_GetLastError(c), SE_SSL_HANDSHAKE);
    EXPECT_FALSE(HP_Client_HasStarted(c));
    EXPECT_EQ(rec.closeCount(), 1);
}

// UntrustedRoot and NoIntermediate expect the same code, because in both the verifier cannot find
// a certificate's issuer locally.
INSTANTIATE_TEST_SUITE_P(
    Tls, TlsRefused,
    ::testing::Values(BadCert{"WrongHost", TestCa::Leaf::WrongHost, X509_V_ERR_HOSTNAME_MISMATCH},
                      BadCert{"SelfSigned", TestCa::Leaf::SelfSigned, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
                      BadCert{"Expired", TestCa::Leaf::Expired, X509_V_ERR_CERT_HAS_EXPIRED},
                      BadCert{"NotYetValid", TestCa::Leaf::NotYetValid, X509_V_ERR_CERT_NOT_YET_VALID},
                      BadCert{"UntrustedRoot", TestCa::Leaf::UntrustedRoot, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
                      BadCert{"NoIntermediate", TestCa::Leaf::NoIntermediate,
                              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
                      BadCert{"ClientOnlyEku", TestCa::Leaf::ClientOnlyEku, X509_V_ERR_INVALID_PURPOSE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::test
