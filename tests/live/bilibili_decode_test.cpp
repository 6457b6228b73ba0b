// decodeBilibiliMessage on built messages: comment lines, join replies and
// the heartbeat threads they start, several packets per message, compressed
// batches, and input that must log nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/startup.h"
#include "live/bilibili.h"
#include "live/packets.h"
#include "tests/live/live_fixtures.h"
#include "tests/live/log_capture.h"
#include "tests/support/support.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using test::brotliBatch;
using test::danmuJson;
using test::danmuPacket;
using test::joinReply;
using test::livePacket;
using test::zlibBatch;
using test::zlibCompress;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One heartbeat per thread during the test: the first goes at once.
        ctx.live.settings.heartbeatInterval = std::chrono::hours(1);
        runtime = installLiveRuntime(ctx.live);
    }
    void TearDown() override {
        exitCleanup(ctx);
        EXPECT_TRUE(test::waitFor([&] { return runtime->threadsRunning() == 0; }))
            << "heartbeat threads outlived the shutdown";
    }
    // The messages logged, heartbeat failures (no client here) left out.
    std::vector<Text> comments() const {
        std::vector<Text> out;
        for (auto& m : log.messages())
            if (m != heartbeatFailed) out.push_back(m);
        return out;
    }

    AppContext ctx;
    test::LogCapture log{ctx.controls};
    std::shared_ptr<live::LiveRuntime> runtime;
    const Text heartbeatFailed = gbk("发送心跳失败");
};

struct DecodeCase {
    const char* name;
    std::string message;
    std::vector<std::string> lines;  // UTF-8; each is logged with "\r\n" after it
    int threads;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeCases : public DecodeTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeCases, LogsCommentsAndStartsHeartbeats) {
    const DecodeCase& c = GetParam();
    decodeBilibiliMessage(ctx.live, bytes(c.message));
    std::vector<Text> expected;
    for (auto& line : c.lines) expected.push_back(gbk(line) + "\r\n");
    EXPECT_EQ(comments(), expected);
    EXPECT_EQ(runtime->threadsStarted(), c.threads);
    if (c.threads > 0) {
        // Each thread sent (here: failed to send) its first heartbeat at once.
        EXPECT_TRUE(test::waitFor([&] { return log.count(heartbeatFailed) == static_cast<std::size_t>(c.threads); }));
    }
}

const std::string kSpecBody = R"({"cmd":"DANMU_MSG","info":[[],"hello",[7,"alice"]]})";

INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeCases,
    ::testing::Values(
        DecodeCase{"SingleComment", danmuPacket("alice", "hello"), {"alice:hello"}, 0},
        DecodeCase{"HeaderOfAnyValue", std::string(16, '\xab') + kSpecBody, {"alice:hello"}, 0},
        DecodeCase{"ZeroHeader", std::string(16, '\0') + kSpecBody, {"alice:hello"}, 0},
        DecodeCase{"CmdWithSuffix", livePacket(0, 5, danmuJson("bob", "hi", "DANMU_MSG:4:0:2:2:2:0")), {"bob:hi"}, 0},
        DecodeCase{"CmdAnywhere", livePacket(0, 5, danmuJson("bob", "hi", "X_DANMU_MSG_Y")), {"bob:hi"}, 0},
        DecodeCase{"CmdLowerCase", livePacket(0, 5, danmuJson("bob", "hi", "danmu_msg")), {}, 0},
        DecodeCase{"OtherCmd", livePacket(0, 5, R"({"cmd":"SEND_GIFT","info":[0,"x",[1,"y"]]})"), {}, 0},
        DecodeCase{"ChineseText", danmuPacket("观众", "你好，主播"), {"观众:你好，主播"}, 0},
        // Characters outside GBK (they showed as '?').
        DecodeCase{"EmojiAndCharactersOutsideGbk", danmuPacket("观众😀", "你好😀 ß 𠀀"), {"观众😀:你好😀 ß 𠀀"}, 0},
        // The match starts only where a character does: after a four-byte
        // character (😀, 94 39 FC 36) it does; inside 81 44, whose second
        // byte is 'D', it does not.
        DecodeCase{"CmdAfterFourByteCharacter", livePacket(0, 5, danmuJson("bob", "hi", "😀DANMU_MSG")), {"bob:hi"}, 0},
        DecodeCase{"CmdStartingInsideACharacter",
                   livePacket(0, 5, danmuJson("bob", "hi", gbkToUtf8("\x81\x44") + "ANMU_MSG")), {}, 0},
        DecodeCase{"BodyEndsAtZeroByte", livePacket(0, 5, kSpecBody + std::string("\0trailing", 9)), {"alice:hello"}, 0},
        DecodeCase{"ExactlySixteenBytes", livePacket(0, 8, ""), {}, 0},
        DecodeCase{"ShortMessage", std::string("\0\0\0\x0c\0\x10\0\x01\0\0\0\x08", 12), {}, 0},
        DecodeCase{"SeveralPackets", danmuPacket("a", "1") + danmuPacket("b", "2") + danmuPacket("c", "3"),
                   {"a:1", "b:2", "c:3"}, 0},
        DecodeCase{"ZlibBatch", zlibBatch(danmuPacket("a", "1") + danmuPacket("b", "2") + danmuPacket("c", "3")),
                   {"a:1", "b:2", "c:3"}, 0},
        DecodeCase{"BrotliBatch", brotliBatch(danmuPacket("d", "4") + danmuPacket("e", "5")), {"d:4", "e:5"}, 0},
        DecodeCase{"BatchAndPlainPackets",
                   danmuPacket("a", "1") + zlibBatch(danmuPacket("b", "2")) + brotliBatch(danmuPacket("c", "3")),
                   {"a:1", "b:2", "c:3"}, 0},
        DecodeCase{"TruncatedLastPacket",
                   danmuPacket("a", "1") + danmuPacket("b", "2").substr(0, 30), {"a:1"}, 0},
        DecodeCase{"JoinReplyCodeZero", joinReply("0"), {}, 1},
        DecodeCase{"JoinReplyCodeRejected", joinReply("-101"), {}, 0},
        DecodeCase{"JoinReplyNotJson", livePacket(1, 8, "code=0"), {}, 0},
        DecodeCase{"JoinReplyWithoutCode", livePacket(1, 8, "{}"), {}, 0},
        // Bytes 8 and 9 of the operation are not looked at.
        DecodeCase{"JoinReplyHighOperationBytes", livePacket(1, 0xffff0008u, "{\"code\":0}"), {}, 1},
        DecodeCase{"JoinReplyInBatch", zlibBatch(joinReply("0") + danmuPacket("a", "1")), {"a:1"}, 1},
        DecodeCase{"TwoJoinRepliesTwoThreads", joinReply("0") + joinReply("0"), {}, 2},
        // The comment step runs for the join reply too.
        DecodeCase{"JoinReplyThatIsAComment",
                   livePacket(1, 8, R"({"code":0,"cmd":"DANMU_MSG","info":[[],"x",[0,"y"]]})"), {"y:x"}, 1},
        DecodeCase{"PopularityReply", livePacket(1, 3, std::string("\0\0\x04\xd2", 4)), {}, 0},
        DecodeCase{"Garbage", std::string("\x13\x37\xfa\xce\x00\xff{\"cmd\":\"DANMU_MSG\"", 24), {}, 0},
        DecodeCase{"DamagedBatch", livePacket(2, 5, zlibCompress(danmuPacket("a", "1")).substr(0, 9)), {}, 0},
        DecodeCase{"Bomb", livePacket(2, 5, zlibCompress(livePacket(0, 5, std::string(live::MAX_INFLATED_BYTES, ' ')))),
                   {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeTest, MissingInfoGivesEmptyNameAndText) {
    decodeBilibiliMessage(ctx.live, bytes(livePacket(0, 5, R"({"cmd":"DANMU_MSG"})")));
    EXPECT_EQ(comments(), std::vector<Text>{":\r\n"});
}

TEST_F(DecodeTest, NoThreadAfterShutdown) {
    runtime->shutdown(1s);
    decodeBilibiliMessage(ctx.live, bytes(joinReply("0")));
    EXPECT_EQ(runtime->threadsStarted(), 0);
}

TEST_F(DecodeTest, ThreadCountIsBoundedAgainstAFloodOfReplies) {
    std::string many;
    for (int i = 0; i < live::MAX_HEARTBEAT_THREADS + 20; ++i) many += joinReply("0");
    decodeBilibiliMessage(ctx.live, bytes(zlibBatch(many)));
    EXPECT_EQ(runtime->threadsStarted(), live::MAX_HEARTBEAT_THREADS);
}

TEST(PumpingDelay, UnitsAndShutdown) {
    live::LiveRuntime runtime;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pumpingDelay(runtime, 30, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_TRUE(pumpingDelay(runtime, 0, 1));
    EXPECT_TRUE(pumpingDelay(runtime, 2, 7));  // an unknown unit is its own factor: 14 ms

    // A long wait ends when the runtime shuts down, and reports it.
    std::atomic<bool> result{true};
    std::thread waiter([&] { result = pumpingDelay(runtime, 1, 3); });  // an hour
    runtime.shutdown(1s);
    waiter.join();
    EXPECT_FALSE(result.load());
    EXPECT_FALSE(pumpingDelay(runtime, 10, 2));
}

TEST(StartThread, RunsTheRoutineDetached) {
    std::atomic<bool> ran{false};
    std::thread::id id;
    ASSERT_TRUE(startThread([&ran] { ran = true; }, &id));
    EXPECT_NE(id, std::thread::id());
    EXPECT_TRUE(test::waitFor([&] { return ran.load(); }));
}

}  // namespace
}  // namespace tw
