// The rest of netlib's table: chunked and file requests, the raw receive
// event, held answer parsing, cookies, manual TLS handshake, settings.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

// The zero after the port asks for a synchronous start, so on true the connection is made and the
// test can send at once.
bool startSync(HP_HttpClient c, int port) {
    return HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(port), 0, nullptr, 0) !=
           0;
}

// Hands the bytes read on the server's thread to the test. The separate flag marks their arrival,
// so an empty result still ends the wait.
struct Captured {
    std::mutex m;
    std::string bytes;
    bool done = false;
    void set(std::string b) {
        std::lock_guard lk(m);
        bytes = std::move(b);
        done = true;
    }
    bool wait() {
        // The predicate takes the lock anew for each check, which leaves the server's thread free
        // to call set() in between.
        return waitFor([this] {
            std::lock_guard lk(m);
            return done;
        });
    }
    std::string get() {
        std::lock_guard lk(m);
        return bytes;
    }
};

TEST(Features, ChunkDataAndLocalFileOnTheWire) {
    TempDir dir;
    {
        // The stream is a temporary, destroyed at the end of the statement, so the file is written
        // and closed before it is sent.
        std::ofstream(dir.file("body.bin"), std::ios::binary) << "file-bytes";
    }
    // The chunk size is hexadecimal and the extension follows it after a semicolon. Host comes
    // from the caller's header list, while Content-Length is added for the file's 10 bytes.
    const std::string expected =
        "5;ext=1\r\nhello\r\n0\r\n\r\n"
        "PUT /up HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nfile-bytes";
    Captured got;
    // The server reads just as many bytes as are expected, so a shorter output shows up as a wait
    // that fails or a different text.
    RawServer server([&](RawConn& conn) { got.set(conn.readExact(expected.size())); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    ASSERT_TRUE(startSync(c, server.port()));
    ASSERT_TRUE(HP_HttpClient_SendChunkData(c, reinterpret_cast<const uint8_t*>("hello"), 5, "ext=1"));
    // A chunk of length zero ends the body and goes out as "0" and an empty line.
    ASSERT_TRUE(HP_HttpClient_SendChunkData(c, nullptr, 0, nullptr));
    HP_THeader host[] = {{"Host", "h"}};
    ASSERT_TRUE(HP_HttpClient_SendLocalFile(c, dir.file("body.bin").c_str(), "PUT", "/up", host, 1));
    // A file that cannot be opened fails the call itself, and the reason is left in the last
    // error.
    EXPECT_FALSE(HP_HttpClient_SendLocalFile(c, dir.file("missing").c_str(), "PUT", "/up", host, 1));
    EXPECT_EQ(HP_Client_GetLastError(c), SE_FILE);
    ASSERT_TRUE(got.wait());
    EXPECT_EQ(got.get(), expected);
}

TEST(Features, RawReceiveSeesBytesAndHeldParsingStartsOnRequest) {
    const std::string answer = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; HttpOnly\r\nContent-Length: 2\r\n\r\nok";
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        conn.write(answer);
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_Set_FN_HttpClient_OnReceive(rec.listener(), [](void* u, HP_HttpClient, HP_CONNID, const uint8_t* d, int n) {
        // The data is a counted block with no terminating zero, so the length has to be passed
        // along.
        static_cast<Recorder*>(u)->add("receive " + std::string(reinterpret_cast<const char*>(d), n));
        return HR_OK;
    });
    HP_HttpClient c = rec.makeClient();
    // Set before the start, as the answer could otherwise be parsed as soon as it arrives.
    HP_HttpClient_SetHttpAutoStart(c, 0);
    HP_HttpClient_SetUseCookie(c, 1);
    EXPECT_FALSE(HP_HttpClient_IsHttpAutoStart(c));
    EXPECT_TRUE(HP_HttpClient_IsUseCookie(c));
    rec.onHandShake = [](HP_HttpClient client) { return HP_HttpClient_SendGet(client, "/", nullptr, 0) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(startSync(c, server.port()));
    // TCP may deliver the answer in several pieces, so the events are joined before comparing. The
    // 8 skips the prefix "receive " with its space.
    ASSERT_TRUE(waitFor([&] {
        std::string all;
        for (auto& e : rec.eventsStartingWith("receive ")) all += e.substr(8);
        return all == answer;
    }));
    // All of the answer has arrived by now, so a missing begin event means that parsing is held,
    // not that data is late.
    EXPECT_TRUE(rec.eventsStartingWith("begin").empty()) << "parsing waits for StartHttp";
    // Set in a callback that may run on another thread and read by the test, hence atomic.
    std::atomic<int> cookieFound{0};
    // It can still be installed after the start, because no header is parsed before StartHttp.
    rec.onHeadersComplete = [&](HP_HttpClient client) {
        const char* v = nullptr;
        int n = 0;
        // With no array given the call only reports the number of cookies. It must be 1: HttpOnly
        // is an attribute of sid, not a cookie of its own.
        HP_HttpClient_GetAllCookies(client, nullptr, &n);
        if (HP_HttpClient_GetCookie(client, "sid", &v) && std::string(v) == "abc" && n == 1) cookieFound = 1;
        return HR_OK;
    };
    // The server sends nothing further, so the events that follow come from bytes the client had
    // kept.
    ASSERT_TRUE(HP_HttpClient_StartHttp(c));
    ASSERT_TRUE(rec.waitForEvent("message-complete"));
    EXPECT_EQ(rec.body(), "ok");
    EXPECT_EQ(cookieFound, 1);
    ASSERT_TRUE(HP_Client_Stop(c));
}

TEST(Features, SettingsAreKeptAndReadBack) {
    Recorder rec;
    HP_HttpClient c = rec.makeClient(true);
    HP_Client_SetFreeBufferPoolSize(c, 77);
    HP_Client_SetFreeBufferPoolHold(c, 33);
    EXPECT_EQ(HP_Client_GetFreeBufferPoolSize(c), 77u);
    EXPECT_EQ(HP_Client_GetFreeBufferPoolHold(c), 33u);
    HP_Client_SetReuseAddressPolicy(c, RAP_ADDR_AND_PORT);
    EXPECT_EQ(HP_Client_GetReuseAddressPolicy(c), RAP_ADDR_AND_PORT);
    // Only the pointer is kept, so the test compares addresses and not the value 5.
    int x = 5;
    ASSERT_TRUE(HP_Client_SetExtra(c, &x));
    EXPECT_EQ(HP_Client_GetExtra(c), &x);
    HP_SSLClient_SetSSLCipherList(c, "HIGH:!aNULL");
    EXPECT_STREQ(HP_SSLClient_GetSSLCipherList(c), "HIGH:!aNULL");
    HP_HttpClient_SetLocalVersion(c, HV_1_0);
    EXPECT_EQ(HP_HttpClient_GetLocalVersion(c), HV_1_0);
    EXPECT_EQ(HP_Client_GetState(c), SS_STOPPED);
    EXPECT_FALSE(HP_Client_HasStarted(c));
    // A description is there even when nothing has failed.
    EXPECT_NE(std::string(HP_Client_GetLastErrorDesc(c)), "");
    int pending = -1;
    // The call reports failure while there is no connection, rather than success with a length of
    // zero.
    EXPECT_FALSE(HP_Client_GetPendingDataLength(c, &pending)) << "not connected";
}

TEST(Features, ManualTlsHandshakeWaitsForTheCall) {
    TempDir dir;
    TestCa ca(dir.path());
    auto files = ca.leaf(TestCa::Leaf::Valid);
    PeerProcess peer({pythonPath(), peerScript("ws_server.py"), "--cert", files.chain, "--key", files.key,
                      "--lifetime", "60"});
    // A port of 0 means the peer script did not come up, and the checks after it would fail for
    // the wrong reason.
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient(true);
    // The peer's certificate is verified against the test's own root, so the handshake can succeed
    // only with this file loaded.
    ASSERT_TRUE(HP_SSLClient_SetupSSLContext(c, SSL_VM_PEER, nullptr, nullptr, nullptr, ca.rootFile().c_str()));
    HP_SSLClient_SetSSLAutoHandShake(c, 0);
    EXPECT_FALSE(HP_SSLClient_IsSSLAutoHandShake(c));
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "localhost", static_cast<std::uint16_t>(peer.port()), 0,
                                                           nullptr, 0));
    // The synchronous start returns once TCP is connected, and TLS has not begun at that point.
    EXPECT_TRUE(rec.eventsStartingWith("handshake").empty());
    // A request sent now is held until TLS stands, then goes out encrypted.
    ASSERT_TRUE(HP_HttpClient_SendRequest(c, "GET", "/", nullptr, 0, nullptr, 0));
    ASSERT_TRUE(HP_SSLClient_StartSSLHandShake(c));
    ASSERT_TRUE(rec.waitForEvent("handshake"));
    // A status event needs an answer from a server that speaks TLS, so the held request must have
    // gone out after the handshake.
    ASSERT_TRUE(rec.waitForEvent("status")) << "the held request was answered";
}

TEST(Features, ManualTlsHandshakeAskedForBeforeTheAsyncConnectCompletes) {
    TempDir dir;
    TestCa ca(dir.path());
    auto files = ca.leaf(TestCa::Leaf::Valid);
    PeerProcess peer({pythonPath(), peerScript("ws_server.py"), "--cert", files.chain, "--key", files.key,
                      "--lifetime", "60"});
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient(true);
    ASSERT_TRUE(HP_SSLClient_SetupSSLContext(c, SSL_VM_PEER, nullptr, nullptr, nullptr, ca.rootFile().c_str()));
    HP_SSLClient_SetSSLAutoHandShake(c, 0);
    // With the asynchronous flag set, this returns without waiting for the connection.
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "localhost", static_cast<std::uint16_t>(peer.port()), 1,
                                                           nullptr, 0));
    // TCP may not be connected yet, so the request for a handshake has to be remembered and
    // carried out once it is.
    ASSERT_TRUE(HP_SSLClient_StartSSLHandShake(c));
    ASSERT_TRUE(rec.waitForEvent("handshake"));
    // An early call must not be taken for an error that ends the connection.
    EXPECT_EQ(rec.closeCount(), 0);
}

}  // namespace
}  // namespace tw::test
