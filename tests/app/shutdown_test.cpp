// Exit clean-up with a connected client: the client is stopped and destroyed
// before the clean-up returns, so no library thread outlives the context.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/context.h"
#include "app/startup.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

struct Events {
    std::atomic<int> connects{0}, closes{0};
};

TEST(ExitCleanupWithClient, StopsAndDestroysTheClientBeforeReturning) {
    std::atomic<bool> peerSawClose{false};
    test::RawServer server([&](test::RawConn& conn) {
        conn.readUntilClosed(20s);
        peerSawClose = true;
    });

    Events events;
    auto ctx = std::make_unique<AppContext>();
    ctx->ws.clientWrapper.setCallbackUser(&events);
    ctx->ws.clientWrapper.setOnConnect([](void* user, HP_HttpClient, HP_CONNID) {
        ++static_cast<Events*>(user)->connects;
        return HR_OK;
    });
    ctx->ws.clientWrapper.setOnClose([](void* user, HP_HttpClient, HP_CONNID, En_HP_SocketOperation, int) {
        ++static_cast<Events*>(user)->closes;
        return HR_OK;
    });
    HP_HttpClient client = ctx->ws.clientWrapper.createClient(false);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(ctx->ws.clientWrapper.start(client, "127.0.0.1", static_cast<std::uint16_t>(server.port())));
    ctx->ws.wsClient = client;
    ASSERT_TRUE(test::waitFor([&] { return events.connects.load() == 1; }));

    exitCleanup(*ctx);
    EXPECT_EQ(ctx->ws.wsClient, nullptr);
    // The close event came while the clean-up waited, not after it.
    EXPECT_EQ(events.closes.load(), 1);
    ctx.reset();
    EXPECT_TRUE(test::waitFor([&] { return peerSawClose.load(); }));
    server.join();
    EXPECT_EQ(events.closes.load(), 1);
}

TEST(WindowDestroyed, ReleaseMeetsRunningAppends) {
    // The library's thread keeps appending frame pieces (under the buffer's
    // mutex, as the receive path does) while the window goes away. Under the
    // sanitizers a release that did not take the mutex shows as a race or a
    // use after free.
    AppContext ctx;
    onMainWindowCreated(ctx, {});
    std::atomic<bool> stop{false};
    std::atomic<long> appends{0};
    std::thread library([&] {
        const std::uint8_t piece[64] = {1, 2, 3};
        while (!stop) {
            std::lock_guard lock(ctx.ws.messageBufferMutex);
            ctx.ws.messageBuffer.append(piece, sizeof piece);
            if (ctx.ws.messageBuffer.length() > (1 << 16)) ctx.ws.messageBuffer.clear();
            ++appends;
        }
    });
    ASSERT_TRUE(test::waitFor([&] { return appends.load() > 1000; }));
    onMainWindowDestroyed(ctx);
    long after = appends.load();
    ASSERT_TRUE(test::waitFor([&] { return appends.load() > after + 1000; }));
    stop = true;
    library.join();
    EXPECT_EQ(ctx.ws.messageBuffer.controlBlock(), nullptr);
    EXPECT_EQ(ctx.ws.messageBuffer.length(), 0);
    exitCleanup(ctx);
}

}  // namespace
}  // namespace tw
