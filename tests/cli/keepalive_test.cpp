// tidewell-cli keeping a connection: pings on a timer that a server which
// wants them counts, pongs that do not come (reported, and past the
// timeout the connection closed cleanly), a restarting server reconnected
// with the sends typed meanwhile, a reconnect that gives up, Ctrl-C and the
// end of input ending a wait between attempts, and the wait after the end
// of input that shows a late answer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cli/reconnect.h"
#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace tw::test::cli;
using tw::test::ClientFrame;
using tw::test::PeerProcess;
using tw::test::RawConn;
using tw::test::RawServer;

// Matches do not overlap, because the search resumes past the end of the last one: "aaaa" holds
// "aa" twice. The part must not be empty, or the search would resume at the same place and never
// end.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Compared with the mask of the keepalive pings as the server read them, so a change of the
// client's key has to be made here too.
const std::array<std::uint8_t, 4> kMaskKey{0x3a, 0x9c, 0x51, 0xe7};  // FRAME_MASK_KEY

// What a raw server saw of one connection.
struct Seen {
    // Held by the server's handler while it writes. The tests read the two flags without it, which
    // is sound only because they call server.join() first.
    std::mutex mutex;
    std::vector<ClientFrame> frames;
    bool dropped = false;       // it gave up on the client
    bool closeAnswered = false;  // the client's close frame came and was answered
    // Hands out a copy so that the caller can walk the frames without holding the lock.
    std::vector<ClientFrame> copy() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// ---- keepalive ------------------------------------------------------------------------

// A server that drops a client which sends nothing for a second, answers
// each ping with its payload, and sends one pong nobody asked for.
RawServer pingWantingServer(Seen& seen) {
    // The handler keeps a reference to seen, so a test declares its Seen before the server; it is
    // then destroyed after it.
    return RawServer([&seen](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        // Sent before the client can have pinged: a client that timed whatever pong arrives would
        // print a round trip for this one, and the count of "pong after" lines would show it.
        conn.write(tw::test::wsFrame(0x8A, "unsolicited"));
        for (;;) {
            // The second starts anew with each frame, whatever its kind, so one ping every 0.2 s
            // keeps the client well inside it.
            auto frame = tw::test::readClientFrame(conn, 1s);
            if (!frame) {
                std::lock_guard lock(seen.mutex);
                seen.dropped = true;
                conn.close();
                return;
            }
            {
                std::lock_guard lock(seen.mutex);
                seen.frames.push_back(*frame);
            }
            // The payload goes back unchanged, as the protocol asks of a pong; it is what tells
            // the answer to a keepalive ping from the answer to "ping mine".
            if (frame->opcode() == 0x9) conn.write(tw::test::wsFrame(0x8A, frame->payload));
            if (frame->opcode() == 0x8) {
                conn.write(tw::test::wsFrame(0x88, frame->payload));
                std::lock_guard lock(seen.mutex);
                seen.closeAnswered = true;
                conn.readUntilClosed(2s);
                return;
            }
        }
    });
}

// A row's options come ahead of the same script; exitCode and dropped say how that run ends for
// the client and for the server.
struct KeepaliveRow {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    bool dropped;
};

// Runs one script with and without --ping-interval against a server that drops silent clients. The
// wait of 2.5 s outlasts the server's patience of 1 s, so without the option the drop comes in the
// middle of the wait and the run ends with 4.
TEST(CliKeepalive, PingsKeepAServerThatWantsThemAndOnlyTheirPongsAreTimed) {
    const KeepaliveRow rows[] = {
        {"pings every 0.2 s", {"--ping-interval", "0.2"}, 0, false},
        // The server really drops a client that does not ping.
        {"no pings", {}, 4, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Seen seen;
        RawServer server = pingWantingServer(seen);
        std::vector<std::string> args = row.options;
        // Each command becomes a "-c" and its text. "ping mine" is the one ping the script sends
        // itself, and its payload lets the checks below set it apart from the timer's pings.
        for (const std::string& c : {"connect " + localAddress(server.port()), std::string("await 升级ws协议成功"),
                                     std::string("ping mine"), std::string("wait 2500"), std::string("stop")})
            args.insert(args.end(), {"-c", c});
        Result r = runCli(args);
        server.join();
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_EQ(seen.dropped, row.dropped);
        // The dropped run had no timer, so there are no keepalive pings to check.
        if (row.dropped) continue;
        EXPECT_TRUE(seen.closeAnswered);

        std::vector<std::string> keepalive;
        for (const auto& f : seen.copy()) {
            if (f.opcode() != 0x9 || f.payload == "mine") continue;
            // The ping command's frame: final, masked with the one key.
            EXPECT_EQ(f.first, 0x89);
            EXPECT_TRUE(f.masked);
            // Comparing the key as well as the masked bit shows that the timer's pings are built
            // like the client's other frames.
            EXPECT_EQ(f.mask, kMaskKey);
            keepalive.push_back(f.payload);
        }
        // 2.5 s at 0.2 s: about twelve; the server's drop after 1 s without
        // one proves they kept coming.
        ASSERT_GE(keepalive.size(), 5u);
        // The payloads count up from 1 without a gap or a repeat: the first ping must carry
        // "tidewell-keepalive-1", the twelfth "tidewell-keepalive-12".
        for (std::size_t i = 0; i < keepalive.size(); ++i)
            EXPECT_EQ(keepalive[i], "tidewell-keepalive-" + std::to_string(i + 1));
        // A round trip for each keepalive pong (the last one may come after
        // the stop began), none for the unsolicited pong or the answer to
        // "ping mine", whose log lines are there as always.
        const std::size_t timed = count(r.err, "tidewell-cli: pong after ");
        // With 12 keepalive pings on the wire, 11 or 12 timed pongs pass; a 13th could only come
        // from a pong that answers none of them.
        EXPECT_LE(timed, keepalive.size()) << r.err;
        EXPECT_GE(timed + 1, keepalive.size()) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("pong after [0-9]+\\.[0-9] ms\n"))) << r.err;
        // The two extra log entries are the unsolicited pong and the answer to "ping mine": 12
        // timed pongs need at least 14 entries.
        EXPECT_GE(count(r.out, "指令PONG_Pong"), timed + 2) << r.out;
        EXPECT_FALSE(contains(r.err, "no pong")) << r.err;
    }
}

// A server that takes every frame and answers none but the close.
RawServer silentServer(Seen& seen) {
    // The frames are gathered in a local vector and moved into seen at the end, so seen stays
    // empty until the connection is over and has to be read after server.join().
    return RawServer([&seen](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        std::vector<ClientFrame> frames;
        const bool answered = tw::test::answerClientClose(conn, &frames, 20s);
        // Stays until the client has closed its side, for at most 2 s, so that the server is not
        // the one to cut the connection short.
        conn.readUntilClosed(2s);
        std::lock_guard lock(seen.mutex);
        seen.frames = std::move(frames);
        seen.closeAnswered = answered;
    });
}

// The two halves differ in --ping-timeout. Without it the limit named in the report is the
// interval itself, 0.2 s, and the connection lives on until the script's own stop, with exit code
// 0. With it the limit is 0.5 s, the client closes the connection, and the exit code is 4.
TEST(CliKeepalive, APongThatDoesNotComeIsReportedAndPastTheTimeoutTheConnectionCloses) {
    {
        SCOPED_TRACE("reported only");
        Seen seen;
        RawServer server = silentServer(seen);
        // The wait of 1 s is several intervals long, so a client that closed on a missing pong
        // without being told to would do so before the stop.
        Result r = runCli({"--ping-interval", "0.2", "-c", "connect " + localAddress(server.port()), "-c",
                           "await 升级ws协议成功", "-c", "wait 1000", "-c", "stop"});
        server.join();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "tidewell-cli: no pong within 0.2 s\n")) << r.err;
        EXPECT_FALSE(contains(r.err, "pong after")) << r.err;
        EXPECT_FALSE(contains(r.err, "closing")) << r.err;
        EXPECT_TRUE(seen.closeAnswered);
    }
    {
        SCOPED_TRACE("with a timeout");
        Seen seen;
        RawServer server = silentServer(seen);
        // The script has no stop or close of its own. The connection can end in time only through
        // the keepalive, and the final await allows 10 s for what should take about one.
        Result r = runCli({"--ping-interval", "0.2", "--ping-timeout", "0.5", "-c",
                           "connect " + localAddress(server.port()), "-c", "await 升级ws协议成功", "-c",
                           "await 事件_ws_断开连接 10000"});
        server.join();
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_TRUE(contains(r.err, "tidewell-cli: no pong within 0.5 s: closing the connection\n")) << r.err;
        // A clean close: the close frame with 1011 went out and was answered.
        EXPECT_TRUE(seen.closeAnswered);
        EXPECT_FALSE(contains(r.err, "the server answered the close")) << r.err;
        // The timer goes on while an earlier ping is still unanswered: at 0.2 s apart, at least
        // two pings fit before the first one is 0.5 s old.
        std::size_t pings = 0;
        for (const auto& f : seen.copy()) pings += f.opcode() == 0x9;
        EXPECT_GE(pings, 2u);
        EXPECT_TRUE(contains(r.out, "事件_ws_断开连接")) << r.out;
    }
}

// ---- reconnect -------------------------------------------------------------------------

TEST(CliReconnect, ARestartedServerIsReconnectedAndWhatWasTypedMeanwhileGoesOut) {
    // The first server picks a free port and the second is told to take the same one, since the
    // client reconnects to the address it was given. The object outlives its process because its
    // output is read again at the end.
    auto first = std::make_unique<PeerProcess>(
        std::vector<std::string>{tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = first->port();
    ASSERT_GT(port, 0) << first->output();
    CliProcess cli({"--reconnect", localAddress(port)});
    ASSERT_TRUE(cli.started());
    cli.write("before\n");
    // The echo proves that the connection is up. Stopping the server any earlier could make the
    // first connect fail, which is reported as "no connection" and not as "connection lost".
    ASSERT_TRUE(cli.waitForOut("服务器返回消息成功: before")) << cli.out() << cli.err();

    first->stop();  // by its PID; it closes with 1001, going away
    // Typing goes on only after this line has been seen, so "while away" falls between the two
    // connections and has to be kept for the next one.
    ASSERT_TRUE(cli.waitForErr("tidewell-cli: connection lost; attempt 1 in 1 s\n")) << cli.err();
    cli.write("while away\n");
    PeerProcess second({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60", "--port",
                        std::to_string(port)});
    // Had the second server come up on another port, the client would find nobody at its address
    // and the checks after this would mislead.
    ASSERT_EQ(second.port(), port) << second.output();
    ASSERT_TRUE(cli.waitForErr("tidewell-cli: reconnected to " + localAddress(port) + "\n")) << cli.err();
    EXPECT_TRUE(second.waitForOutput("RECV TEXT while away")) << second.output();
    cli.write("after\n");
    EXPECT_TRUE(second.waitForOutput("RECV TEXT after")) << second.output();
    EXPECT_TRUE(cli.waitForOut("服务器返回消息成功: after")) << cli.out();
    cli.closeInput();
    // Lost and reconnected, nothing lost: no failure.
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_TRUE(contains(cli.err(), "tidewell-cli: attempt 1: connecting to " + localAddress(port) + "\n")) << cli.err();
    EXPECT_TRUE(second.waitForOutput("CLOSED 1000")) << second.output();
    // In the order typed, each once.
    const std::string received = second.output();
    // If "while away" is missing, find gives npos and this fails. If "after" is missing it would
    // pass, as npos is the largest value; the count of 2 below catches that, and a message sent
    // twice as well.
    EXPECT_LT(received.find("RECV TEXT while away"), received.find("RECV TEXT after"));
    EXPECT_EQ(count(received, "RECV TEXT"), 2u) << received;
    EXPECT_FALSE(contains(first->output(), "while away"));
}

// Here the connection ends with a reset in place of a close frame. The same handler serves both
// connections and tells them apart by the first text it reads.
TEST(CliReconnect, AConnectionDroppedWithoutACloseFrameIsReconnected) {
    std::mutex mutex;
    std::vector<std::string> second;  // texts the second connection got
    RawServer server(
        [&](RawConn& conn) {
            conn.write(tw::test::upgradeAnswer(conn.readHead()));
            auto frame = tw::test::readClientFrame(conn, 20s);
            if (!frame) return;
            std::unique_lock lock(mutex);
            // "one" was delivered before the reset and must not be sent again: if it were, the
            // second connection would be reset too, and "two" and "three" would not arrive as
            // expected.
            if (frame->payload == "one") {
                lock.unlock();
                conn.reset();  // gone, as a server that crashed
                return;
            }
            std::vector<ClientFrame> rest;
            second.push_back(frame->payload);
            // The wait for the client's close can last 20 s, so the lock is let go meanwhile and
            // taken again to add what came in.
            lock.unlock();
            tw::test::answerClientClose(conn, &rest, 20s);
            lock.lock();
            for (const auto& f : rest) second.push_back(f.payload);
        },
        2);
    CliProcess cli({"--reconnect", localAddress(server.port())});
    ASSERT_TRUE(cli.started());
    cli.write("one\n");
    ASSERT_TRUE(cli.waitForErr("tidewell-cli: connection lost; attempt 1 in 1 s\n")) << cli.err();
    cli.write("two\n");
    cli.write("three\n");
    ASSERT_TRUE(cli.waitForErr("reconnected to ")) << cli.err();
    // The input is closed only once the client is connected again: an end of input during the wait
    // between attempts ends the run with 4.
    cli.closeInput();
    // The drop was mended: the run did not fail.
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    // The join has to come before the lock. The handler takes the same mutex to store its last
    // texts, so joining while holding it would deadlock.
    server.join();
    std::lock_guard lock(mutex);
    EXPECT_EQ(second, (std::vector<std::string>{"two", "three"}));
}

TEST(CliReconnect, ARedirectIsFollowedAtEachConnect) {
    // The first address redirects to the second, which takes one connection
    // and drops it; the next attempt asks the first address again.
    std::atomic<int> served{0};
    RawServer target(
        [&](RawConn& conn) {
            conn.write(tw::test::upgradeAnswer(conn.readHead()));
            auto frame = tw::test::readClientFrame(conn, 20s);
            if (!frame) return;
            conn.write(tw::test::wsFrame(0x81, "echo " + frame->payload));
            // The counter picks the role: the first connection is reset after its echo, the second
            // stays until the client closes it.
            if (++served == 1) {
                conn.reset();
                return;
            }
            tw::test::answerClientClose(conn, nullptr, 20s);
        },
        2);
    RawServer redirecting(
        [&](RawConn& conn) {
            conn.readHead();
            // The client is sent on without an upgrade; the length of 0 tells it that no body
            // follows.
            conn.write("HTTP/1.1 302 Found\r\nLocation: " + localAddress(target.port()) + "\r\nContent-Length: 0\r\n\r\n");
            conn.readUntilClosed(5s);
        },
        2);
    CliProcess cli({"-L", "--reconnect", localAddress(redirecting.port())});
    ASSERT_TRUE(cli.started());
    cli.write("first\n");
    ASSERT_TRUE(cli.waitForOut("服务器返回消息成功: echo first")) << cli.out() << cli.err();
    ASSERT_TRUE(cli.waitForErr("connection lost; attempt 1 in 1 s\n")) << cli.err();
    cli.write("second\n");
    ASSERT_TRUE(cli.waitForOut("服务器返回消息成功: echo second")) << cli.out() << cli.err();
    cli.closeInput();
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    // A client that kept the redirect's target for its next attempt would have come here once.
    EXPECT_EQ(redirecting.accepted(), 2);
    // Both times it is redirect 1: the count towards the limit of 5 starts again with each
    // connect.
    EXPECT_EQ(count(cli.err(), "redirect 1 of at most 5"), 2u) << cli.err();
    EXPECT_TRUE(contains(cli.err(), "attempt 1: connecting to " + localAddress(redirecting.port()) + "\n")) << cli.err();
}

TEST(CliReconnect, GivesUpAfterItsAttemptsWith4AndTheWaitsGrow) {
    // Nobody listens on this port, so each connect is refused at once and the run lasts little
    // longer than its waits, 1 s and 2 s.
    const std::string address = localAddress(tw::test::unusedLoopbackPort());
    CliProcess cli({"--reconnect=2", address});
    ASSERT_TRUE(cli.started());
    // The input stays open: only the attempts end the run.
    EXPECT_EQ(cli.wait(30s), 4) << cli.err();
    const std::string err = cli.err();
    // The search for a step starts past the place where the one before was found, so the lines
    // must come in this order; other output may stand between them.
    std::size_t at = 0;
    const std::vector<std::string> steps = {
        "no connection; attempt 1 of 2 in 1 s\n", "attempt 1 of 2: connecting to " + address + "\n",
        "no connection; attempt 2 of 2 in 2 s\n", "attempt 2 of 2: connecting to " + address + "\n",
        "giving up after 2 attempts\n"};
    for (const std::string& line : steps) {
        const auto found = err.find("tidewell-cli: " + line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << err;
        at = found + 1;
    }
    // The first connect and the two attempts make three refusals.
    EXPECT_EQ(count(err, "connection refused"), 3u) << err;
    EXPECT_FALSE(contains(err, "attempt 3")) << err;
}

// Both connections upgrade and then leave every ping unanswered. The attempt that reached the
// server still counts: with --reconnect=1 the second loss ends the run, so a server that accepts
// but stays silent is not tried for ever.
TEST(CliReconnect, AConnectionTheKeepaliveGaveUpOnIsLostAndReconnected) {
    std::atomic<int> closesAnswered{0};
    RawServer server(
        [&](RawConn& conn) {
            conn.write(tw::test::upgradeAnswer(conn.readHead()));
            if (tw::test::answerClientClose(conn, nullptr, 20s)) ++closesAnswered;
            conn.readUntilClosed(2s);
        },
        2);
    const std::string address = localAddress(server.port());
    CliProcess cli({"--ping-interval", "0.2", "--ping-timeout", "0.5", "--reconnect=1", address});
    ASSERT_TRUE(cli.started());
    EXPECT_EQ(cli.wait(30s), 4) << cli.err();
    const std::string err = cli.err();
    const std::vector<std::string> steps = {
        "no pong within 0.5 s: closing the connection\n", "connection lost; attempt 1 of 1 in 1 s\n",
        "reconnected to " + address + "\n", "no pong within 0.5 s: closing the connection\n",
        "giving up after 1 attempt\n"};
    std::size_t at = 0;
    for (const std::string& line : steps) {
        const auto found = err.find("tidewell-cli: " + line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << err;
        at = found + 1;
    }
    EXPECT_EQ(server.accepted(), 2);
    // The second handler may still be counting its close when the client exits, so the total is
    // read after the join.
    server.join();
    EXPECT_EQ(closesAnswered.load(), 2);
}

// A stop the user asked for must not be taken for a lost connection, whether it comes while
// connected or while still connecting. Exit code 0 and the absence of the word "attempt" show it.
TEST(CliReconnect, YourOwnStopIsNotReconnected) {
    // Typed at once, the stop may come before the upgrade: no attempt either way.
    for (const bool afterUpgrade : {true, false}) {
        SCOPED_TRACE(afterUpgrade ? "after the upgrade" : "typed at once");
        PeerProcess peer = startPeer();
        ASSERT_GT(peer.port(), 0) << peer.output();
        CliProcess cli({"--reconnect", localAddress(peer.port())});
        ASSERT_TRUE(cli.started());
        if (afterUpgrade) {
            ASSERT_TRUE(cli.waitForOut("升级ws协议成功")) << cli.out() << cli.err();
        }
        cli.write("/stop\n");
        ASSERT_TRUE(cli.waitForOut("ws客户端关闭成功")) << cli.out() << cli.err();
        // A later line runs: the loop went on past the stop without an attempt.
        cli.write("/hex2text 41\n");
        ASSERT_TRUE(cli.waitForOut("16进制转文本: A")) << cli.out();
        cli.closeInput();
        EXPECT_EQ(cli.wait(), 0) << cli.err();
        EXPECT_FALSE(contains(cli.err(), "attempt")) << cli.err();
        if (afterUpgrade) {
            EXPECT_TRUE(peer.waitForOutput("CLOSED 1000")) << peer.output();
        }
        // At most one, since a stop typed at once may come before the server has seen any connect.
        EXPECT_LE(count(peer.output(), "CONNECT /"), 1u) << peer.output();
    }
}

// The wait is 2 to the power of attempt - 1, cut off at 30: attempt 5 waits 16 s, and attempt 6
// would wait 32 s but gets 30.
TEST(CliReconnect, TheWaitsDoubleUpTo30Seconds) {
    const unsigned expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (unsigned attempt = 1; attempt <= std::size(expected); ++attempt)
        EXPECT_EQ(tw::cli::reconnectWait(attempt).count(), expected[attempt - 1]) << attempt;
    // A doubling carried out a million times would overflow, so the cap has to hold without
    // computing the power.
    EXPECT_EQ(tw::cli::reconnectWait(1000000).count(), 30);
}

// A command counted as sending is kept until there is a connection; the others run at once. The
// first word has to match whole, so "sender" is not "send", and for click the button decides: the
// two that send a message count, the connect button does not.
TEST(CliReconnect, WhatWaitsForAConnectionIsWhatSends) {
    struct Row {
        const char* command;
        bool sends;
    };
    const Row rows[] = {
        {"send hello", true},        {"sendhex 00ff", true},     {"ping", true},
        {"ping hi", true},           {"click 按钮_发送消息", true}, {"click 按钮_发送binary字节消息", true},
        {"click 按钮_连接", false},   {"hex2text 41", false},     {"show 编辑框_日志", false},
        {"close 1000", false},       {"stop", false},            {"sender", false},
    };
    for (const auto& row : rows) EXPECT_EQ(tw::cli::isSendingCommand(row.command), row.sends) << row.command;
}

// The action in end is run on the client while it waits for its second attempt.
struct EndOfWait {
    const char* name;
    std::function<void(CliProcess&)> end;
    int exitCode;
};

// Both ways out must cut the 2 s wait short, before attempt 2 connects. Ctrl-C gives 130, which is
// 128 plus the number of SIGINT, 2; the end of input gives 4 because no connection was made.
TEST(CliReconnect, CtrlCAndTheEndOfInputEndAWaitBetweenAttempts) {
    const EndOfWait rows[] = {
        {"Ctrl-C", [](CliProcess& cli) { kill(cli.pid(), SIGINT); }, 130},
        {"end of input", [](CliProcess& cli) { cli.closeInput(); }, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CliProcess cli({"--reconnect", localAddress(tw::test::unusedLoopbackPort())});
        ASSERT_TRUE(cli.started());
        // Typed while there is no connection, this text is kept, and it is the 1 message reported
        // as not sent at the end.
        cli.write("kept\n");
        // Two seconds before attempt 2.
        ASSERT_TRUE(cli.waitForErr("no connection; attempt 2 in 2 s\n")) << cli.err();
        row.end(cli);
        EXPECT_EQ(cli.wait(), row.exitCode) << cli.err();
        EXPECT_FALSE(contains(cli.err(), "attempt 2: connecting")) << cli.err();
        // What waited for a connection is said lost.
        EXPECT_TRUE(contains(cli.err(), "tidewell-cli: 1 message was not sent: the run ended before a connection took them\n"))
            << cli.err();
    }
}

// Each message is one line of input, so m1001, the first that no longer fits, is also the line the
// error names, stdin:1001. The refused message is not counted again among the 1000 reported lost
// when the run ends.
TEST(CliReconnect, AtMost1000SendsWaitForTheConnection) {
    std::string input;
    for (int i = 1; i <= 1001; ++i) input += "m" + std::to_string(i) + "\n";
    input += "/hex2text 4142\n";  // not a send: it runs at once
    Result r = runCli({"--reconnect", localAddress(tw::test::unusedLoopbackPort())}, input);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "tidewell-cli: stdin:1001: not sent: 1000 messages already wait for the connection\n"))
        << r.err;
    // One refusal: m1000 still fitted, and the hex2text line after the messages was not held to
    // the limit.
    EXPECT_EQ(count(r.err, "not sent: 1000 messages"), 1u);
    EXPECT_TRUE(contains(r.err, "tidewell-cli: 1000 messages were not sent: the run ended before a connection took them\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "16进制转文本: AB")) << r.out;
}

// ---- the wait after the end of input ---------------------------------------------------

// Answers the first message 1.5 s late, then closes with 1000, unless the
// client's close frame comes first.
RawServer lateAnswerServer(Seen& seen) {
    // Serves the runs with and without a wait. What the client does in the 1.5 s after its first
    // message decides which of the two endings is played.
    return RawServer([&seen](RawConn& conn) {
        conn.write(tw::test::upgradeAnswer(conn.readHead()));
        auto first = tw::test::readClientFrame(conn, 10s);
        if (!first) return;
        // This read is both the delay and the watch for an early close: it returns as soon as a
        // frame comes, or empty after 1.5 s.
        auto early = tw::test::readClientFrame(conn, 1500ms);
        // Held until the handler returns, across reads that can take seconds, so a test must join
        // the server before it calls copy().
        std::lock_guard lock(seen.mutex);
        seen.frames.push_back(*first);
        if (early) {
            seen.frames.push_back(*early);
            if (early->opcode() == 0x8) conn.write(tw::test::wsFrame(0x88, early->payload));
            conn.readUntilClosed(2s);
            return;
        }
        conn.write(tw::test::wsFrame(0x81, "late answer"));
        // The payload is the close code in network byte order: 0x03e8 is 3 * 256 + 232 = 1000.
        conn.write(tw::test::wsFrame(0x88, std::string("\x03\xe8", 2)));
        auto answer = tw::test::readClientFrame(conn, 5s);
        // Here the flag has the other direction: the server closes first, and it is the client's
        // answer that is recorded.
        seen.closeAnswered = answer && answer->opcode() == 0x8;
        conn.readUntilClosed(2s);
    });
}

// The arguments are built by a function because the address is not known until the row's server
// has its port.
struct LingerRow {
    const char* name;
    std::function<std::vector<std::string>(const std::string& address)> args;
    std::string input;
    bool lateAnswerShown;
};

// The input or script ends right after "hi". With a wait of 30 s the client is still there when
// the answer comes after 1.5 s; without one its close frame reaches the server first and becomes
// the second frame recorded.
TEST(CliLinger, TheWaitShowsALateAnswerAndTheServersCloseEndsIt) {
    const LingerRow rows[] = {
        {"direct mode -w 30", [](const std::string& a) { return std::vector<std::string>{"-w", "30", a}; }, "hi\n", true},
        {"script --wait=30",
         [](const std::string& a) {
             return std::vector<std::string>{"--wait=30", "-c", "connect " + a, "-c", "await 升级ws协议成功", "-c", "send hi"};
         },
         "", true},
        // Without it the close goes out before the answer comes.
        {"direct mode without -w", [](const std::string& a) { return std::vector<std::string>{a}; }, "hi\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Seen seen;
        RawServer server = lateAnswerServer(seen);
        // Well inside the 30 s: the server's close ended the wait.
        Result r = runCli(row.args(localAddress(server.port())), row.input, 15s);
        server.join();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(contains(r.out, "服务器返回消息成功: late answer"), row.lateAnswerShown) << r.out;
        const auto frames = seen.copy();
        ASSERT_GE(frames.size(), 1u);
        EXPECT_EQ(frames[0].payload, "hi");
        if (row.lateAnswerShown) {
            EXPECT_EQ(frames.size(), 1u);  // nothing but the answer to the server's close came after it
            EXPECT_TRUE(seen.closeAnswered);
        } else {
            // Exactly the message and the close: the client left without sending anything else.
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[1].opcode(), 0x8);
        }
    }
}

// ---- the options ------------------------------------------------------------------------

struct BadOption {
    // The error is the start of the message after "tidewell-cli: ", so a row can leave out the
    // wording that follows.
    std::vector<std::string> args;
    std::string error;
};

// Bad values have to be refused before anything runs: exit code 2, the reason on stderr and
// nothing on stdout. The second half ties the help text, the man page and the README to the same
// four options, so renaming one means changing all three.
TEST(CliKeepaliveOptions, BadValuesAreRefusedAndEachOptionIsDocumented) {
    const BadOption rows[] = {
        {{"--ping-interval", "0", "ws://127.0.0.1:1/"}, "--ping-interval wants seconds (more than 0"},
        {{"--ping-interval", "-1", "ws://127.0.0.1:1/"}, "--ping-interval wants seconds"},
        {{"--ping-interval", "1e3", "ws://127.0.0.1:1/"}, "--ping-interval wants seconds"},
        {{"--ping-interval", "0.5.1", "ws://127.0.0.1:1/"}, "--ping-interval wants seconds"},
        {{"--ping-timeout", "1", "ws://127.0.0.1:1/"}, "--ping-timeout needs --ping-interval"},
        {{"-w", "abc", "ws://127.0.0.1:1/"}, "--wait wants seconds (0 or more"},
        {{"--wait"}, "--wait needs an argument"},
        {{"--reconnect=0", "ws://127.0.0.1:1/"}, "--reconnect=N wants a number of attempts of 1 or more, got '0'"},
        {{"--reconnect=x", "ws://127.0.0.1:1/"}, "--reconnect=N wants a number of attempts"},
        {{"--reconnect", "-c", "stop"}, "--reconnect works with an address only"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        Result r = runCli(row.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // Searching backwards from position 0 can match only at the very start, so nothing may be
        // printed ahead of the error.
        EXPECT_EQ(r.err.rfind("tidewell-cli: " + row.error, 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    Result help = runCli({"--help"});
    std::stringstream man;
    // A file that cannot be opened leaves the stream empty, and the checks below then fail for
    // every option.
    man << std::ifstream(std::string(TIDEWELL_SOURCE_DIR) + "/docs/man/tidewell-cli.1.in").rdbuf();
    std::stringstream readme;
    readme << std::ifstream(std::string(TIDEWELL_SOURCE_DIR) + "/README.md").rdbuf();
    for (const char* option : {"--ping-interval", "--ping-timeout", "--reconnect", "--wait"}) {
        EXPECT_TRUE(contains(help.out, option)) << option;
        // The man page writes a minus as \-.
        std::string roff;
        // "--wait" is looked for as "\-\-wait".
        for (char c : std::string(option)) roff += c == '-' ? "\\-" : std::string(1, c);
        EXPECT_TRUE(contains(man.str(), roff)) << option;
        EXPECT_TRUE(contains(readme.str(), option)) << option;
    }
}

}  // namespace
