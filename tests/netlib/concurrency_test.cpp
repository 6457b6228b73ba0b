// netlib under concurrent use: sends from several threads while frames
// arrive, stop and destroy during a flood, from other threads and from inside
// the client's own events.
#include <gtest/gtest.h>

#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

std::vector<std::string> floodArgs(int count, int size) {
    return {pythonPath(), peerScript("ws_server.py"), "--mode", "flood", "--count", std::to_string(count),
            "--size", std::to_string(size), "--lifetime", "60"};
}

const std::uint8_t kMask[4] = {9, 8, 7, 6};

void startAndUpgrade(Recorder& rec, HP_HttpClient c, int port) {
    std::string hp = "127.0.0.1:" + std::to_string(port);
    rec.onHandShake = [hp](HP_HttpClient client) { return sendUpgrade(client, hp) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(port), 0,
                                                           nullptr, 0));
}

TEST(Concurrency, ThreeThreadsSendWhileFramesArrive) {
    constexpr int kFlood = 3000, kPerThread = 300;
    PeerProcess peer(floodArgs(kFlood, 200));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    startAndUpgrade(rec, c, peer.port());
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() > 0; }));
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string msg = "t" + std::to_string(t) + "-" + std::to_string(i) + std::string(i % 50, '.');
                if (!HP_HttpClient_SendWSMessage(c, 1, 0, HP_WS_TEXT, kMask,
                                                 reinterpret_cast<const std::uint8_t*>(msg.data()),
                                                 static_cast<int>(msg.size()), 0))
                    refused++;
            }
        });
    for (auto& s : senders) s.join();
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == kFlood + 3 * kPerThread; }, 30s))
        << rec.completeFrames();
    // Every message came back whole, and each thread's in the order it sent them.
    int next[3] = {0, 0, 0};
    int flood = 0;
    for (const Frame& f : rec.frames()) {
        ASSERT_TRUE(f.complete);
        if (f.payload == std::string(200, 'x')) {
            ++flood;
            continue;
        }
        ASSERT_GE(f.payload.size(), 4u);
        int t = f.payload[1] - '0';
        ASSERT_TRUE(t >= 0 && t < 3) << f.payload;
        std::string expected = "t" + std::to_string(t) + "-" + std::to_string(next[t]) + std::string(next[t] % 50, '.');
        EXPECT_EQ(f.payload, expected);
        ++next[t];
    }
    EXPECT_EQ(flood, kFlood);
    EXPECT_EQ(next[0] + next[1] + next[2], 3 * kPerThread);
}

TEST(Concurrency, StopDuringFloodEndsAtOnceWithOneClose) {
    PeerProcess peer(floodArgs(1000000, 64));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    rec.keepPayloads = false;
    HP_HttpClient c = rec.makeClient();
    startAndUpgrade(rec, c, peer.port());
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() > 2000; }));
    ASSERT_TRUE(HP_Client_Stop(c));
    rec.sealed = true;
    EXPECT_EQ(rec.closeCount(), 1);
    EXPECT_EQ(rec.closeInfo(), std::make_pair(int(SO_CLOSE), 0));
    ASSERT_TRUE(peer.waitForOutput("CLOSED"));
    EXPECT_EQ(rec.afterSeal, 0) << "events after stop returned";
    EXPECT_EQ(rec.closeCount(), 1);
}

TEST(Concurrency, DestroyFromAnotherThreadDuringFlood) {
    PeerProcess peer(floodArgs(1000000, 64));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    rec.keepPayloads = false;
    HP_HttpClient c = rec.makeClient();
    startAndUpgrade(rec, c, peer.port());
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() > 2000; }));
    std::thread other([&] {
        rec.destroyClient();
        rec.sealed = true;
    });
    other.join();
    EXPECT_EQ(rec.closeCount(), 1) << "destroy stops the client first";
    ASSERT_TRUE(peer.waitForOutput("CLOSED"));
    EXPECT_EQ(rec.afterSeal, 0) << "events after destroy returned";
}

TEST(Concurrency, DestroyInsideAFrameEventSuppressesTheRest) {
    PeerProcess peer(floodArgs(1000000, 64));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    rec.keepPayloads = false;
    HP_HttpClient c = rec.makeClient();
    rec.onWsBody = [&](HP_HttpClient) {
        if (rec.bodyBytes > 64 * 500 && !rec.sealed) {
            rec.destroyClient();  // on the worker, inside its own event
            rec.sealed = true;
        }
        return HR_OK;
    };
    startAndUpgrade(rec, c, peer.port());
    ASSERT_TRUE(waitFor([&] { return rec.sealed.load(); }));
    ASSERT_TRUE(peer.waitForOutput("CLOSED"));
    EXPECT_EQ(rec.afterSeal, 0) << "events after destroy returned";
    EXPECT_EQ(rec.closeCount(), 0) << "the close event is one of the suppressed";
}

TEST(Concurrency, StopInsideAFrameEventDeliversNothingMore) {
    PeerProcess peer(floodArgs(100000, 64));
    ASSERT_GT(peer.port(), 0);
    Recorder rec;
    rec.keepPayloads = false;
    HP_HttpClient c = rec.makeClient();
    std::atomic<int> stopResult{-1};
    rec.onWsComplete = [&](HP_HttpClient client) {
        if (rec.completeFrames() == 10) stopResult = HP_Client_Stop(client);
        return HR_OK;
    };
    startAndUpgrade(rec, c, peer.port());
    ASSERT_TRUE(rec.waitClosed());
    EXPECT_EQ(stopResult, 1);
    EXPECT_EQ(rec.completeFrames(), 10u);
    EXPECT_EQ(rec.closeInfo(), std::make_pair(int(SO_CLOSE), 0));
    EXPECT_FALSE(HP_Client_Stop(c));
    EXPECT_TRUE(HP_Client_Wait(c, 1000));
}

TEST(Concurrency, DestroyInsideConnectEventOfSyncStart) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onConnect = [&](HP_HttpClient) {
        rec.destroyClient();  // on the caller's thread, inside start
        rec.sealed = true;
        return HR_OK;
    };
    EXPECT_FALSE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                            nullptr, 0));
    ASSERT_TRUE(waitFor([&] { return server.accepted() == 1; }));
    server.join();  // the script saw the connection closed
    EXPECT_EQ(rec.afterSeal, 0);
    EXPECT_EQ(rec.closeCount(), 0);
}

TEST(Concurrency, DestroyInsideCloseEvent) {
    RawServer server([](RawConn& conn) { conn.close(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onClose = [&](HP_HttpClient) {
        rec.destroyClient();
        rec.sealed = true;
        return HR_OK;
    };
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                           nullptr, 0));
    ASSERT_TRUE(rec.waitClosed());
    EXPECT_EQ(rec.closeCount(), 1);
    EXPECT_EQ(rec.afterSeal, 0);
}

TEST(Concurrency, StopAndSendRaceFromManyThreads) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                           nullptr, 0));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::atomic<int> stops{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            if (t == 0 || t == 1) {
                stops += HP_Client_Stop(c);
            } else {
                for (int i = 0; i < 200; ++i) HP_HttpClient_SendWSMessage(c, 1, 0, 1, kMask, nullptr, 0, 0);
            }
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_GE(stops, 1);
    EXPECT_EQ(rec.closeCount(), 1);
    EXPECT_FALSE(HP_HttpClient_SendWSMessage(c, 1, 0, 1, kMask, nullptr, 0, 0));
}

}  // namespace
}  // namespace tw::test
