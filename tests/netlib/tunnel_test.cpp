// The HTTP proxy tunnel of HP_Client_SetHttpProxy: what the proxy is sent,
// where the events come, and how every refusal ends the connection, against
// raw scripted proxies on loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_stages;

void stageError(void*, HP_HttpClient, En_HP_DiagnosticStage stage, int code, const char* reason, const char*) {
    std::lock_guard lk(g_mutex);
    g_stages.push_back(std::to_string(stage) + " " + std::to_string(code) + " " + reason);
}
const HP_TDiagnostics kHooks{&stageError, nullptr, nullptr};

std::vector<std::string> stages() {
    std::lock_guard lk(g_mutex);
    return g_stages;
}

class Tunnel : public testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lk(g_mutex);
        g_stages.clear();
        HP_HttpClientListener_SetDiagnostics(rec.listener(), &kHooks);
    }
    int start(HP_HttpClient c, int proxyPort, const char* auth, int async) {
        EXPECT_EQ(HP_Client_SetHttpProxy(c, "127.0.0.1", static_cast<std::uint16_t>(proxyPort), auth), 1);
        return HP_Client_StartWithBindAddressAndLocalPort(c, "target.example", 8080, async, nullptr, 0);
    }
    Recorder rec;
};

TEST_F(Tunnel, ConnectFirstThenTheHandshakeEventOnTheWorkerThenTheClientsBytes) {
    std::string connectHead, afterTunnel;
    RawServer proxy([&](RawConn& conn) {
        connectHead = conn.readHead();
        conn.write("HTTP/1.1 200 Connection established\r\n\r\n");
        afterTunnel = conn.readHead();
        conn.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        conn.readUntilClosed(5s);
    });
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [](HP_HttpClient client) {
        return HP_HttpClient_SendRequest(client, "GET", "/x", nullptr, 0, nullptr, 0) ? HR_OK : HR_ERROR;
    };
    const auto caller = std::this_thread::get_id();
    ASSERT_EQ(start(c, proxy.port(), "Basic dTpw", 0), 1);
    EXPECT_TRUE(rec.waitForEvent("status 404"));
    rec.destroyClient();
    proxy.join();
    EXPECT_EQ(connectHead, "CONNECT target.example:8080 HTTP/1.1\r\nHost: target.example:8080\r\n"
                           "Proxy-Authorization: Basic dTpw\r\n\r\n");
    // The request went through the tunnel, to the target, after the proxy's answer.
    EXPECT_EQ(afterTunnel.rfind("GET /x HTTP/1.1\r\nHost: target.example:8080\r\n", 0), 0u) << afterTunnel;
    // A synchronous start raises the connect event on its caller; the
    // handshake waits for the tunnel, on the worker.
    EXPECT_EQ(rec.threadOf("connect"), caller);
    EXPECT_NE(rec.threadOf("handshake"), caller);
    EXPECT_TRUE(stages().empty());
}

TEST_F(Tunnel, EveryRefusalEndsTheConnectBeforeTheHandshake) {
    struct Case {
        const char* name;
        std::string answer;  // then the proxy closes
        int closeErrno;
        std::string stage;
    };
    const Case cases[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", ECONNREFUSED,
         "4 407 HTTP/1.1 407 Proxy Authentication Required"},
        {"502 in HTTP/1.0", "HTTP/1.0 502 Bad Gateway\r\n\r\n", ECONNREFUSED, "4 502 HTTP/1.0 502 Bad Gateway"},
        {"a close", "", ECONNRESET, "4 0 the proxy closed the connection without an answer"},
        {"half an answer", "HTTP/1.1 200 OK\r\n", ECONNRESET,
         "4 0 the proxy closed the connection after \"HTTP/1.1 200 OK\""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", EBADMSG, "4 0 the proxy's answer is not HTTP: \"SSH-2.0-OpenSSH\""},
        {"bytes before our own", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 101 Switching", EPROTO,
         "4 200 bytes came through the tunnel before anything was sent"},
        {"a head past 16 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(17000, 'a') + "\r\n\r\n", EBADMSG,
         "4 200 the proxy's answer head is longer than 16 KiB"},
    };
    for (const auto& c : cases) {
        for (int async : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (async ? " async" : " sync"));
            {
                std::lock_guard lk(g_mutex);
                g_stages.clear();
            }
            RawServer proxy([&](RawConn& conn) {
                conn.readHead();
                conn.write(c.answer);
                conn.close();
            });
            Recorder fresh;
            HP_HttpClientListener_SetDiagnostics(fresh.listener(), &kHooks);
            HP_HttpClient client = fresh.makeClient();
            ASSERT_EQ(start(client, proxy.port(), nullptr, async), 1);
            ASSERT_TRUE(fresh.waitClosed());
            EXPECT_EQ(fresh.eventsStartingWith("handshake").size(), 0u);
            EXPECT_EQ(fresh.eventsStartingWith("close"),
                      std::vector<std::string>{"close " + std::to_string(SO_CONNECT) + " " + std::to_string(c.closeErrno)});
            EXPECT_EQ(stages(), std::vector<std::string>{c.stage});
            EXPECT_EQ(HP_Client_GetLastError(client), SE_CONNECT_SERVER);
            fresh.destroyClient();
        }
    }
}

TEST_F(Tunnel, AProxyThatNeverAnswersTimesOut) {
    RawServer proxy([](RawConn& conn) {
        conn.readHead();
        conn.readUntilClosed(10s);
    });
    HP_HttpClient c = rec.makeClient();
    HP_Client_SetSyncConnectTimeout(c, 300);
    ASSERT_EQ(start(c, proxy.port(), nullptr, 0), 1);
    ASSERT_TRUE(rec.waitClosed(5s));
    EXPECT_EQ(rec.eventsStartingWith("close"),
              std::vector<std::string>{"close " + std::to_string(SO_CONNECT) + " " + std::to_string(ETIMEDOUT)});
    EXPECT_EQ(stages(), std::vector<std::string>{"4 0 no answer from the proxy within 300 ms"});
    rec.destroyClient();
}

TEST_F(Tunnel, TheSettingIsTakenOnlyWhileStoppedAndWithoutLineBreaks) {
    HP_HttpClient c = rec.makeClient();
    EXPECT_EQ(HP_Client_SetHttpProxy(c, "127.0.0.1", 1, "Basic x\r\nX-Injected: 1"), 0);
    EXPECT_EQ(HP_Client_GetLastError(c), SE_INVALID_PARAM);
    EXPECT_EQ(HP_Client_SetHttpProxy(c, "proxy\n", 1, nullptr), 0);
    EXPECT_EQ(HP_Client_SetHttpProxy(nullptr, "proxy", 1, nullptr), 0);
    // Started: refused; an empty host then goes direct again.
    RawServer server([](RawConn& conn) { conn.readUntilClosed(5s); });
    ASSERT_EQ(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                         nullptr, 0),
              1);
    EXPECT_EQ(HP_Client_SetHttpProxy(c, "127.0.0.1", 1, nullptr), 0);
    EXPECT_EQ(HP_Client_GetLastError(c), SE_ILLEGAL_STATE);
    EXPECT_EQ(HP_Client_Stop(c), 1);
    EXPECT_EQ(HP_Client_SetHttpProxy(c, "", 0, nullptr), 1);
    rec.destroyClient();
}

}  // namespace
}  // namespace tw::test
