// HttpClientWrapper over netlib: the listener on first use, clients by the
// HTTPS flag, the default bind address, byte sets, header arrays and the
// two-call getters, against raw scripted servers.
#include <gtest/gtest.h>

#include "net/client_wrapper.h"
#include "tests/support/support.h"

namespace tw::test {
namespace {

struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;
    bool allHeadersResult = true;
    HeaderList allHeaders{{"stale", "entry"}};
    std::vector<Text> names;
    bool namesResult = false;
    Text localAddress = "x";
    std::uint16_t localPort = 0;
    bool localResult = false;
    void add(std::string e) {
        std::lock_guard lk(mutex);
        events.push_back(std::move(e));
    }
    bool has(const std::string& e) {
        std::lock_guard lk(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

Seen* g_seen = nullptr;
HttpClientWrapper* g_wrapper = nullptr;

En_HP_HandleResult onConnect(void*, HP_HttpClient c, HP_CONNID) {
    g_seen->localResult = g_wrapper->getLocalAddress(c, g_seen->localAddress, g_seen->localPort);
    g_seen->add("connect");
    return HR_OK;
}
En_HP_HandleResult onHeadersComplete(void*, HP_HttpClient c, HP_CONNID) {
    g_seen->allHeadersResult = g_wrapper->getAllHeaders(c, g_seen->allHeaders);
    g_seen->namesResult = g_wrapper->getAllHeaderNames(c, g_seen->names);
    g_seen->add("headers-complete");
    return HR_OK;
}
En_HP_HandleResult onClose(void*, HP_HttpClient, HP_CONNID, En_HP_SocketOperation, int) {
    g_seen->add("close");
    return HR_OK;
}

class Wrapper : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &m_seen;
        g_wrapper = &m_wrapper;
    }
    void TearDown() override {
        for (auto& [c, https] : m_clients) m_wrapper.destroyClient(c, https);
        m_wrapper.destroyListener();
        g_seen = nullptr;
        g_wrapper = nullptr;
    }
    HP_HttpClient client(bool https = false) {
        HP_HttpClient c = m_wrapper.createClient(https);
        m_clients.emplace_back(c, https);
        return c;
    }
    Seen m_seen;
    HttpClientWrapper m_wrapper;
    std::vector<std::pair<HP_HttpClient, bool>> m_clients;
};

TEST_F(Wrapper, ListenerIsMadeOnFirstUseAndSharedByCopies) {
    HttpClientWrapper copyBefore(m_wrapper);
    HP_HttpClientListener l = m_wrapper.getListener();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(m_wrapper.getListener(), l) << "made once";
    HttpClientWrapper copyAfter(m_wrapper);
    EXPECT_EQ(copyAfter.getListener(), l);
    HP_HttpClientListener other = copyBefore.getListener();
    EXPECT_NE(other, l) << "a copy made before the first use has its own";
    copyBefore.destroyListener();
}

TEST_F(Wrapper, ClientsByTheHttpsFlagAndNullDestroyIgnored) {
    HP_HttpClient plain = client(false);
    HP_HttpClient secure = client(true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(secure, nullptr);
    EXPECT_FALSE(m_wrapper.isSecure(plain));
    EXPECT_TRUE(m_wrapper.isSecure(secure));
    m_wrapper.destroyClient(nullptr, false);
    m_wrapper.destroyClient(nullptr, true);
    EXPECT_TRUE(m_wrapper.setOnConnect(&onConnect));
}

TEST_F(Wrapper, StartConnectsSynchronouslyWithDefaultsAndGettersCopyTexts) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    ASSERT_TRUE(m_wrapper.setOnConnect(&onConnect));
    ASSERT_TRUE(m_wrapper.setOnClose(&onClose));
    HP_HttpClient c = client();
    ASSERT_TRUE(m_wrapper.start(c, "127.0.0.1", static_cast<std::uint16_t>(server.port())));
    EXPECT_TRUE(m_seen.has("connect")) << "connect event inside the synchronous start";
    EXPECT_TRUE(m_seen.localResult);
    EXPECT_EQ(m_seen.localAddress, "127.0.0.1") << "no padding or terminator left in the text";
    EXPECT_NE(m_seen.localPort, 0);
    Text host;
    std::uint16_t port = 0;
    ASSERT_TRUE(m_wrapper.getRemoteHost(c, host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, server.port());
    EXPECT_TRUE(m_wrapper.stop(c));
    EXPECT_TRUE(m_seen.has("close"));
    EXPECT_FALSE(m_wrapper.stop(c));
}

TEST_F(Wrapper, GetAllHeadersOnAnAnswerWithoutHeadersIsFalseAndEmpty) {
    RawServer server([](RawConn& conn) {
        conn.readHead();
        conn.write("HTTP/1.1 204 No Content\r\n\r\n");
        conn.readUntilClosed();
    });
    ASSERT_TRUE(m_wrapper.setOnHeadersComplete(&onHeadersComplete));
    HP_HttpClient c = client();
    ASSERT_TRUE(m_wrapper.start(c, "127.0.0.1", static_cast<std::uint16_t>(server.port())));
    ASSERT_TRUE(m_wrapper.sendGet(c, "/", {{"Host", "h"}, {"Connection", "keep-alive"}}));
    ASSERT_TRUE(waitFor([&] { return m_seen.has("headers-complete"); }));
    EXPECT_FALSE(m_seen.allHeadersResult);
    EXPECT_TRUE(m_seen.allHeaders.empty());
    EXPECT_FALSE(m_seen.namesResult);
    EXPECT_TRUE(m_wrapper.stop(c));
}

TEST_F(Wrapper, HeaderArraysAndByteSetsReachTheWire) {
    std::mutex m;
    std::string got;
    const std::string request = "PUT /x HTTP/1.1\r\nHost: h\r\nX-B: 2\r\nContent-Length: 3\r\n\r\nabc" "pqrs";
    const std::string frames = wsFrame(0x81, "") + wsFrame(0x82, "hi") + [] {
        const std::uint8_t padded[4] = {7, 0, 0, 0};
        return wsFrame(0x82, "z", padded);
    }();
    RawServer server([&](RawConn& conn) {
        std::string bytes = conn.readExact(request.size() + frames.size());
        std::lock_guard lk(m);
        got = bytes;
    });
    HP_HttpClient c = client();
    ASSERT_TRUE(m_wrapper.start(c, "127.0.0.1", static_cast<std::uint16_t>(server.port())));
    ASSERT_TRUE(m_wrapper.sendPut(c, "/x", {{"Host", "h"}, {"X-B", "2"}}, toBytes("abc")));
    // Packets: a record's length counts its bytes, and never more than it holds.
    ASSERT_TRUE(m_wrapper.sendPackets(c, {{2, toBytes("pqX")}, {9, toBytes("rs")}}));
    ASSERT_TRUE(m_wrapper.sendWsMessage(c, true, 0, 1));                          // no mask, no data
    ASSERT_TRUE(m_wrapper.sendWsMessage(c, true, 0, 2, {}, toBytes("hi")));      // unmasked
    ASSERT_TRUE(m_wrapper.sendWsMessage(c, true, 0, 2, Bytes{7}, toBytes("z")));  // short key: zero-padded
    ASSERT_TRUE(waitFor([&] { return server.accepted() == 1; }));
    server.join();
    std::lock_guard lk(m);
    EXPECT_EQ(got, request + frames);
}

TEST_F(Wrapper, DestructorReleasesNeitherListenerNorClient) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    HP_HttpClientListener listener = nullptr;
    HP_HttpClient c = nullptr;
    {
        HttpClientWrapper scoped;
        ASSERT_TRUE(scoped.setOnConnect(&onConnect));
        listener = scoped.getListener();
        c = scoped.createClient(false);
    }
    ASSERT_NE(c, nullptr);
    // Both are still alive: the client starts and raises the listener's callback.
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                           "0.0.0.0", 0));
    EXPECT_TRUE(m_seen.has("connect"));
    Destroy_HP_HttpClient(c);
    Destroy_HP_HttpClientListener(listener);
}

}  // namespace
}  // namespace tw::test
