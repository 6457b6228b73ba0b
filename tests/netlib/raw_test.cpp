// netlib against raw scripted servers: exact bytes out, exact bytes in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include <gtest/gtest.h>

#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

/// A value handed from a server script to the test.
template <class T>
class Box {
public:
    // The value and the flag change under one lock, so a waiter that sees the flag finds the whole
    // value. A second call replaces the first value.
    void set(T v) {
        std::lock_guard lk(m_mutex);
        m_value = std::move(v);
        m_has = true;
    }
    // The lock is taken inside the predicate and not around waitFor, so set() can get in between
    // two checks. Callers have to test the result before they use get().
    bool wait(std::chrono::milliseconds timeout = 10s) const {
        return waitFor([this] {
            std::lock_guard lk(m_mutex);
            return m_has;
        }, timeout);
    }
    // Returns a copy, so the caller holds no reference into the box once the lock is gone. Before
    // the first set() this is a value-initialized T and not an error.
    T get() const {
        std::lock_guard lk(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
    bool m_has = false;
};

// Builds the one request line the answer depends on by hand, so a script need not parse what the
// client sent. The result fits only a request that carries kTestKey, as sendUpgrade's does.
std::string upgradeAnswerForTestKey() { return upgradeAnswer(std::string("Sec-WebSocket-Key: ") + kTestKey + "\r\n"); }

// The 0 after the port asks for a synchronous start; the asynchronous tests pass 1 there. The
// connect and handshake callbacks have then run on the calling thread before this returns, so
// hooks must be set on the recorder beforehand.
bool startSync(HP_HttpClient c, int port, const char* bind = nullptr, std::uint16_t localPort = 0) {
    return HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(port), 0, bind,
                                                      localPort) != 0;
}

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// ---- frames after the upgrade -------------------------------------------------

struct FrameCase {
    const char* name;
    std::string wire;             // what the server sends after its 101 answer
    std::vector<Frame> expected;  // final, reserved, opcode, masked, length, payload
};

// Builds an expected frame in the same form the recorder collects, marked complete because each
// case sends its frames whole.
Frame frame(bool fin, std::uint8_t rsv, std::uint8_t op, std::string payload, bool masked = false) {
    Frame f;
    f.final = fin;
    f.reserved = rsv;
    f.opcode = op;
    f.masked = masked;
    // Has to come before the move on the next line, which leaves payload without a dependable
    // size.
    f.length = payload.size();
    f.payload = std::move(payload);
    f.complete = true;
    return f;
}

// No byte is zero, so a payload that was left masked differs from the original at every position.
const std::uint8_t kServerMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// The two long payloads sit on the borders of the length encoding: 126 is the smallest size that
// needs the 16-bit field, 65536 the smallest that needs the 64-bit one.
std::vector<FrameCase> frameCases() {
    std::string big126(126, 'a'), big64k(65536, 'b');
    // Replaces the fill with i * 7 modulo 256, a pattern that repeats only after 256 bytes. Data
    // lost or moved by any other distance than a multiple of 256 then fails the payload
    // comparison.
    for (std::size_t i = 0; i < big64k.size(); ++i) big64k[i] = static_cast<char>(i * 7);
    // The first argument of wsFrame is the first byte on the wire, FIN, three reserved bits and
    // opcode. 0xC1 is 1 100 0001, which gives frame(true, 4, 1); 0xF2 is 1 111 0010, which gives
    // frame(true, 7, 2); 0x01 has no FIN and starts a fragmented text that 0x80, opcode 0, ends.
    return {
        {"Text", wsFrame(0x81, "hello"), {frame(true, 0, 1, "hello")}},
        {"EmptyText", wsFrame(0x81, ""), {frame(true, 0, 1, "")}},
        {"FragmentsWithPingBetween",
         wsFrame(0x01, "Hel") + wsFrame(0x89, "p") + wsFrame(0x80, "lo"),
         {frame(false, 0, 1, "Hel"), frame(true, 0, 9, "p"), frame(true, 0, 0, "lo")}},
        {"ReservedBitsPassedThrough", wsFrame(0xC1, "z") + wsFrame(0xF2, "y"),
         {frame(true, 4, 1, "z"), frame(true, 7, 2, "y")}},
        {"MaskedServerFrameUnmasked", wsFrame(0x82, std::string("\x01\x02\x03\x04\x05", 5), kServerMask),
         {frame(true, 0, 2, std::string("\x01\x02\x03\x04\x05", 5), true)}},
        {"SixteenBitLength", wsFrame(0x82, big126), {frame(true, 0, 2, big126)}},
        {"SixtyFourBitLength", wsFrame(0x82, big64k), {frame(true, 0, 2, big64k)}},
        {"CloseAndPong", wsFrame(0x8A, "") + wsFrame(0x88, "\x03\xe8"),
         {frame(true, 0, 10, ""), frame(true, 0, 8, "\x03\xe8")}},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// object.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Decides whether the frames share a write with the 101 answer or follow it separately. The first
// checks that bytes left over after the HTTP head reach the frame parser, the second that both
// parsers cope with input in small pieces.
enum class Delivery { WithAnswer, Split };

class FramesAfterUpgrade : public ::testing::TestWithParam<std::tuple<FrameCase, Delivery>> {};

// The server answers the upgrade and sends the wire bytes; the recorder's frames must then match
// the expected list field by field. The event log is checked as well, for the order around empty
// payloads and for a connection that stays open.
TEST_P(FramesAfterUpgrade, AreDeliveredAsSent) {
    const auto& [fc, delivery] = GetParam();
    RawServer server([&, wire = fc.wire, delivery = delivery](RawConn& conn) {
        conn.readHead();
        std::string answer = upgradeAnswerForTestKey();
        if (delivery == Delivery::WithAnswer) {
            conn.write(answer + wire);  // frames in the same read as the end of the answer
        } else {
            // Even the answer head goes out in pieces here, so the client has to keep parser state
            // from one read to the next.
            conn.writeSlowly(answer);
            // Of the cases above only SixtyFourBitLength passes this limit, with 10 header bytes
            // and 65536 of payload; sending that one slowly would take too long.
            if (wire.size() < 512)
                conn.writeSlowly(wire);
            else
                conn.write(wire);
        }
        // Holds the server's end open until the client leaves. If the script ended here, its close
        // could reach the client and break the closeCount() check below.
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // Set before the start, because the start itself runs the handshake callback. A request that
    // cannot be sent turns into HR_ERROR.
    rec.onHandShake = [&](HP_HttpClient client) {
        return sendUpgrade(client, hostPort(server.port())) ? HR_OK : HR_ERROR;
    };
    ASSERT_TRUE(startSync(c, server.port()));
    // Waits for at least the expected number, so that a surplus frame ends the wait and is
    // reported by the size check that follows.
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() >= fc.expected.size(); }));
    auto got = rec.frames();
    ASSERT_EQ(got.size(), fc.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].final, fc.expected[i].final);
        EXPECT_EQ(got[i].reserved, fc.expected[i].reserved);
        EXPECT_EQ(got[i].opcode, fc.expected[i].opcode);
        EXPECT_EQ(got[i].masked, fc.expected[i].masked);
        EXPECT_EQ(got[i].length, fc.expected[i].length);
        EXPECT_EQ(got[i].payload, fc.expected[i].payload);
        EXPECT_TRUE(got[i].complete);
    }
    // An empty payload has no body event: its header is followed by its completion.
    auto ev = rec.events();
    // The condition i + 1 < size keeps ev[i + 1] in range and also copes with an empty log. The
    // length is the last field of a ws-header line, so "ws-header 1 0 1 0" matches, while a length
    // of 10 ends in "10" without the space and does not.
    for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
        if (ev[i].rfind("ws-header", 0) == 0 && ev[i].substr(ev[i].size() - 2) == " 0") {
            EXPECT_EQ(ev[i + 1], "ws-complete");
        }
    }
    // The recorder logs this line when a body callback comes with a size of zero or less.
    EXPECT_TRUE(rec.eventsStartingWith("ws-body-empty").empty());
    // Compares the whole list, so a second upgrade event fails as well as a wrong type.
    EXPECT_EQ(rec.eventsStartingWith("upgrade"), std::vector<std::string>{"upgrade 1"});
    EXPECT_EQ(rec.closeCount(), 0);
}

// Eight frame cases times two deliveries make sixteen tests.
INSTANTIATE_TEST_SUITE_P(
    Raw, FramesAfterUpgrade,
    ::testing::Combine(::testing::ValuesIn(frameCases()), ::testing::Values(Delivery::WithAnswer, Delivery::Split)),
    [](const auto& info) {
        // The delivery suffix keeps names unique, since each frame case appears twice:
        // Text_WithAnswer and Text_Split. GoogleTest accepts only letters, digits and underscores
        // here.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Delivery::WithAnswer ? "_WithAnswer" : "_Split");
    });

// ---- the upgrade verdict --------------------------------------------------------

struct VerdictCase {
    const char* name;
    std::string answer;
    // Holds "upgrade 1" for an accepted upgrade and "upgrade -1" for a refused one. It is empty
    // when the answer is an ordinary one and no upgrade event may appear at all.
    std::vector<std::string> upgradeEvents;
    std::string offer = {};  // Sec-WebSocket-Extensions of the request
};

// Includes client_max_window_bits, so a case using this offer is not refused for lack of it.
// ClientWindowNotOffered brings its own shorter offer for that reason.
constexpr const char* kProgramOffer = "permessage-deflate; client_max_window_bits";

/// A 101 answer for the test key with this Sec-WebSocket-Extensions line.
std::string answerWithExtensions(const std::string& extensions) {
    // The answer ends with the last header's CRLF and the CRLF of the blank line. Inserting at
    // size() - 2 puts the new header between the two, so the head stays well formed. An argument
    // that itself contains a CRLF yields two header lines, which AcceptedTwiceOnTwoLines uses.
    std::string a = upgradeAnswerForTestKey();
    return a.insert(a.size() - 2, "Sec-WebSocket-Extensions: " + extensions + "\r\n");
}

std::vector<VerdictCase> verdictCases() {
    // The correct accept value also goes into NoConnectionUpgrade and OtherProtocol, so that their
    // refusal can come only from the header each of them gets wrong.
    std::string accept = websocketAccept(kTestKey);
    // Window sizes in permessage-deflate run from 8 to 15, which is why 16 is out of range. A
    // server may limit its own window without being asked, so 12 passes against a bare offer, but
    // it may name client_max_window_bits only if the client offered it.
    return {
        {"CaseInsensitiveTokens",
         "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, upgrade\r\nSec-WebSocket-Accept: " + accept +
             "\r\n\r\n",
         {"upgrade 1"}},
        {"WrongAccept",
         "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
         {"upgrade -1"}},
        {"NoAccept", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", {"upgrade -1"}},
        {"NoConnectionUpgrade",
         "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
         {"upgrade -1"}},
        {"OtherProtocol",
         "HTTP/1.1 101 OK\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n",
         {"upgrade -1"}},
        {"OrdinaryAnswerWithWebSocketHeaders",
         "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
             "\r\nContent-Length: 0\r\n\r\n",
         {}},
        // Sec-WebSocket-Extensions fails an upgrade the way a wrong accept does.
        {"DeflateAccepted", answerWithExtensions("permessage-deflate"), {"upgrade 1"}, kProgramOffer},
        {"WindowTwelveUnasked", answerWithExtensions("permessage-deflate; server_max_window_bits=12"), {"upgrade 1"},
         "permessage-deflate"},
        {"DeflateNotOffered", answerWithExtensions("permessage-deflate"), {"upgrade -1"}},
        {"UnknownExtension", answerWithExtensions("x-webkit-deflate-frame"), {"upgrade -1"}, kProgramOffer},
        {"UnknownParameter", answerWithExtensions("permessage-deflate; mystery=1"), {"upgrade -1"}, kProgramOffer},
        {"DuplicateParameter", answerWithExtensions("permessage-deflate; server_no_context_takeover; server_no_context_takeover"),
         {"upgrade -1"}, kProgramOffer},
        {"WindowOutOfRange", answerWithExtensions("permessage-deflate; server_max_window_bits=16"), {"upgrade -1"},
         kProgramOffer},
        {"ClientWindowNotOffered", answerWithExtensions("permessage-deflate; client_max_window_bits=10"),
         {"upgrade -1"}, "permessage-deflate"},
        {"AcceptedTwiceOnTwoLines",
         answerWithExtensions("permessage-deflate\r\nSec-WebSocket-Extensions: permessage-deflate"), {"upgrade -1"},
         kProgramOffer},
    };
}

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class UpgradeVerdict : public ::testing::TestWithParam<VerdictCase> {};

// Every answer is followed by a text frame. After an accepted upgrade it must arrive as a frame;
// after a refused or ordinary answer the same bytes must not produce any ws- event.
TEST_P(UpgradeVerdict, FollowsStatusHeadersAndAccept) {
    const VerdictCase& vc = GetParam();
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        // One write, so the frame bytes can already be in the client's buffer when it reaches its
        // verdict.
        conn.write(vc.answer + wsFrame(0x81, "after"));
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [&](HP_HttpClient client) {
        // An empty offer leaves the extensions header out of the request, which is what
        // DeflateNotOffered needs.
        return sendUpgrade(client, hostPort(server.port()), "/", vc.offer) ? HR_OK : HR_ERROR;
    };
    ASSERT_TRUE(startSync(c, server.port()));
    // This event is awaited in every case, refused upgrades included; only what follows it depends
    // on the verdict.
    ASSERT_TRUE(rec.waitForEvent("message-complete"));
    // The expected outcome is taken from the event list, so a case cannot state two answers that
    // disagree.
    bool ws = vc.upgradeEvents == std::vector<std::string>{"upgrade 1"};
    if (ws) {
        ASSERT_TRUE(rec.waitForEvent("ws-complete"));
        EXPECT_EQ(rec.frames().at(0).payload, "after");
    } else {
        // Wait for what the bytes after the answer turn into: nothing that is a frame.
        HP_Client_Stop(c);
        EXPECT_TRUE(rec.eventsStartingWith("ws-").empty());
    }
    EXPECT_EQ(rec.eventsStartingWith("upgrade"), vc.upgradeEvents);
}

INSTANTIATE_TEST_SUITE_P(Raw, UpgradeVerdict, ::testing::ValuesIn(verdictCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- requests and frames on the wire --------------------------------------------

TEST(RawRequest, HeadIsWrittenByteForByteBeforeSyncStartReturns) {
    Box<std::string> head;
    // The script captures head by reference, so head is declared first and outlives the server
    // object.
    RawServer server([&](RawConn& conn) {
        head.set(conn.readHead());
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // Both flags are atomic because the send hook may run on another thread than the one in
    // startSync.
    std::atomic<bool> startReturned{false};
    std::atomic<bool> sentInsideStart{false};
    std::thread::id caller = std::this_thread::get_id();
    rec.onHandShake = [&](HP_HttpClient client) {
        // Host is supplied here, so the library has none to add, and the comparison at the end
        // also proves that the order of the headers is kept.
        HP_THeader headers[] = {{"Host", "h:8080"}, {"Connection", "Upgrade"}, {"Pragma", "no-cache"},
                                {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", kTestKey}};
        return HP_HttpClient_SendRequest(client, "GET", "/chat?room=1", headers, 5, nullptr, 0) ? HR_OK : HR_ERROR;
    };
    // Only a send reported while startSync is still running sets the flag. One that comes after
    // startReturned is set leaves it false, and the test fails.
    rec.onSendHook = [&](HP_HttpClient, const std::string&) {
        if (!startReturned) sentInsideStart = true;
    };
    ASSERT_TRUE(startSync(c, server.port()));
    startReturned = true;
    EXPECT_TRUE(sentInsideStart);
    // In a synchronous start these three callbacks run on the thread that called it, so a hook
    // that blocks would block the start too.
    EXPECT_EQ(rec.threadOf("connect"), caller);
    EXPECT_EQ(rec.threadOf("handshake"), caller);
    EXPECT_EQ(rec.threadOf("prepare"), caller);
    ASSERT_TRUE(head.wait());
    EXPECT_EQ(head.get(),
              "GET /chat?room=1 HTTP/1.1\r\nHost: h:8080\r\nConnection: Upgrade\r\nPragma: no-cache\r\n"
              "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
}

TEST(RawRequest, HostAndContentLengthAddedOnlyWhenMissing) {
    Box<std::string> got;
    RawServer server([&](RawConn& conn) {
        std::string h = conn.readHead();
        // readHead may already have taken part of the body, so only the rest of the four bytes is
        // read. If h has 102 bytes and the blank line's CRLF CRLF starts at 96, then 102 - 96 - 4
        // = 2 body bytes are there and two more are fetched. Asking for four regardless would wait
        // for bytes that never come.
        got.set(h + conn.readExact(4 - (h.size() - h.find("\r\n\r\n") - 4)));
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // No handshake hook is set, so nothing is sent during the start and the POST below is the
    // first thing on the wire.
    ASSERT_TRUE(startSync(c, server.port()));
    HP_THeader headers[] = {{"X-A", "1"}};
    const uint8_t body[] = {'a', 'b', 'c', 'd'};
    ASSERT_TRUE(HP_HttpClient_SendPost(c, "/p", headers, 1, body, 4));
    ASSERT_TRUE(got.wait());
    // The caller's header comes first and the added Host and Content-Length follow in this order.
    EXPECT_EQ(got.get(), "POST /p HTTP/1.1\r\nX-A: 1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                             "\r\nContent-Length: 4\r\n\r\nabcd");
}

// One outgoing frame, described by its first wire byte. The test splits that byte into the
// separate arguments the library takes.
struct SendCase {
    const char* name;
    bool masked;
    std::uint8_t firstByte;  // FIN | RSV | opcode
    std::size_t size;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendWsMessage : public ::testing::TestWithParam<SendCase> {};

// The expected bytes come from the test's own frame builder. The library's output must equal them,
// which fixes the header form, the mask and the masked payload together.
TEST_P(SendWsMessage, UsesShortestLengthAndGivenMask) {
    const SendCase& sc = GetParam();
    static const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string payload(sc.size, '\0');
    // The odd factor makes the pattern run through all 256 byte values before it repeats. For size
    // 3 the bytes are 5, 36 and 67.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 5);
    // Built before the server, whose script refers to it and takes from it the number of bytes to
    // read.
    std::string expected = wsFrame(sc.firstByte, payload, sc.masked ? mask : nullptr);
    Box<std::string> got;
    RawServer server([&](RawConn& conn) {
        // Reads just the expected number of bytes. A longer length field than necessary would
        // shift the payload and show up in the comparison.
        got.set(conn.readExact(expected.size()));
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    ASSERT_TRUE(startSync(c, server.port()));
    // Takes the byte apart: 0x31 is 0 011 0001, so final is 0, the reserved bits are 3 and the
    // opcode is 1. For 0x82 the three values are 1, 0 and 2.
    ASSERT_TRUE(HP_HttpClient_SendWSMessage(c, sc.firstByte >> 7, (sc.firstByte >> 4) & 7, sc.firstByte & 0x0F,
                                            sc.masked ? mask : nullptr,
                                            reinterpret_cast<const uint8_t*>(payload.data()),
                                            static_cast<int>(payload.size()), 0));
    ASSERT_TRUE(got.wait());
    EXPECT_EQ(got.get(), expected);
}

// The sizes lie on both sides of the length borders: 125 is the last that fits the 7-bit field,
// 126 the first and 65535 the last for 16 bits, 65536 the first for 64 bits.
INSTANTIATE_TEST_SUITE_P(Raw, SendWsMessage,
                         ::testing::Values(SendCase{"MaskedEmptyText", true, 0x81, 0},
                                           SendCase{"Masked125", true, 0x82, 125},
                                           SendCase{"Masked126", true, 0x82, 126},
                                           SendCase{"Masked65535", true, 0x82, 65535},
                                           SendCase{"Masked65536", true, 0x82, 65536},
                                           SendCase{"UnmaskedText", false, 0x81, 10},
                                           SendCase{"NotFinalWithReservedBits", true, 0x31, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawSend, RefusedWhenNotConnected) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    const uint8_t mask[4] = {1, 2, 3, 4};
    EXPECT_FALSE(HP_HttpClient_SendWSMessage(c, 1, 0, 1, mask, nullptr, 0, 0)) << "before start";
    ASSERT_TRUE(startSync(c, server.port()));
    // The same arguments succeed while connected, so the refusals before and after come from the
    // client's state and not from the null, empty payload.
    EXPECT_TRUE(HP_HttpClient_SendWSMessage(c, 1, 0, 1, mask, nullptr, 0, 0));
    ASSERT_TRUE(HP_Client_Stop(c));
    EXPECT_FALSE(HP_HttpClient_SendWSMessage(c, 1, 0, 1, mask, nullptr, 0, 0)) << "after stop";
    EXPECT_FALSE(HP_HttpClient_SendRequest(c, "GET", "/", nullptr, 0, nullptr, 0));
}

// ---- ordinary answers -----------------------------------------------------------

TEST(RawAnswer, OrdinaryAnswerRaisesHttpEventsAndGetters) {
    RawServer server([](RawConn& conn) {
        conn.readHead();
        // Slow writing can cut header names, values and the body at any point, yet each header
        // event must still come whole.
        conn.writeSlowly(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=1; Path=/\r\nX-Twice: one\r\n"
            "X-Twice: two\r\nContent-Length: 5\r\n\r\nhello");
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // Filled by the headers-complete hook and read by the test after message-complete. The strings
    // are copies, so nothing depends on how long the client's own pointers stay valid.
    struct Seen {
        int status = 0;
        int64_t length = 0;
        std::string type, cookie, second;
        int all = 0, twice = 0;
        // Starts at -1 so that the 0 expected below can only have come from the getter.
        int upgrade = -1;
        int version = 0;
    } seen;
    rec.onHeadersComplete = [&](HP_HttpClient client) {
        seen.status = HP_HttpClient_GetStatusCode(client);
        seen.length = HP_HttpClient_GetContentLength(client);
        seen.type = HP_HttpClient_GetContentType(client);
        const char* v = nullptr;
        if (HP_HttpClient_GetCookie(client, "a", &v)) seen.cookie = v;
        int n = 0;
        // With a null array and a capacity of 0 the call serves only to get the number of headers
        // into n; its return value is not looked at.
        HP_HttpClient_GetAllHeaders(client, nullptr, &n);
        seen.all = n;
        const char* values[2] = {nullptr, nullptr};
        // n goes in as the capacity of values and comes out as the number found. The lookup uses
        // lower case on purpose, as header names do not depend on case.
        n = 2;
        if (HP_HttpClient_GetHeaders(client, "x-twice", values, &n)) seen.second = values[1];
        seen.twice = n;
        seen.upgrade = HP_HttpClient_IsUpgrade(client);
        seen.version = HP_HttpClient_GetVersion(client);
        return HR_OK;
    };
    rec.onHandShake = [&](HP_HttpClient client) { return HP_HttpClient_SendGet(client, "/", nullptr, 0) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(startSync(c, server.port()));
    ASSERT_TRUE(rec.waitForEvent("message-complete"));
    auto ev = rec.events();
    std::vector<std::string> http;
    // Drops the events of connecting and sending, so that what stays is the answer in the order in
    // which it was parsed.
    for (auto& e : ev)
        if (e.rfind("send", 0) != 0 && e.rfind("prepare", 0) != 0 && e != "connect" && e != "handshake") http.push_back(e);
    std::vector<std::string> expected = {"begin",
                                         "status 200 OK",
                                         "header Content-Type: text/plain",
                                         "header Set-Cookie: a=1; Path=/",
                                         "header X-Twice: one",
                                         "header X-Twice: two",
                                         "header Content-Length: 5",
                                         "headers-complete"};
    // After the eight fixed events there must be at least one body event and message-complete,
    // hence + 2. The body may come in several events, so the exact number is left open.
    ASSERT_GE(http.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(http.begin(), http.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(http.back(), "message-complete");
    EXPECT_EQ(rec.body(), "hello");
    EXPECT_TRUE(rec.eventsStartingWith("upgrade").empty());
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.length, 5);
    EXPECT_EQ(seen.type, "text/plain");
    EXPECT_EQ(seen.cookie, "1");
    EXPECT_EQ(seen.all, 5);
    EXPECT_EQ(seen.twice, 2);
    EXPECT_EQ(seen.second, "two");
    EXPECT_EQ(seen.upgrade, 0);
    EXPECT_EQ(seen.version, HV_1_1);
    EXPECT_EQ(rec.closeCount(), 0) << "an ordinary answer leaves the connection open";
}

TEST(RawAnswer, ChunkedBodyRaisesChunkEvents) {
    RawServer server([](RawConn& conn) {
        conn.readHead();
        conn.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [&](HP_HttpClient client) { return HP_HttpClient_SendGet(client, "/", nullptr, 0) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(startSync(c, server.port()));
    ASSERT_TRUE(rec.waitForEvent("message-complete"));
    std::vector<std::string> chunks;
    for (auto& e : rec.events())
        if (e.rfind("chunk", 0) == 0 || e.rfind("body", 0) == 0) chunks.push_back(e);
    // A chunk of size 0 ends the body: it raises a header and a completion but no body event. The
    // body lines carry byte counts, so a chunk delivered in two parts would not match.
    EXPECT_EQ(chunks, (std::vector<std::string>{"chunk-header 3", "body 3", "chunk-complete", "chunk-header 2", "body 2",
                                                "chunk-complete", "chunk-header 0", "chunk-complete"}));
    EXPECT_EQ(rec.body(), "abcde");
}

// ---- how connections end ---------------------------------------------------------

struct EndCase {
    const char* name;
    std::function<void(RawConn&)> afterHead;  // what the server does once it has the request
    int operation;
    int error;
    // If set, the server sends the 101 answer before afterHead runs, so that the bytes which
    // follow are read as frames and not as HTTP.
    bool upgradeFirst;
};

std::vector<EndCase> endCases() {
    return {
        {"Garbage", [](RawConn& c) { c.write("garbage that is not HTTP\r\n\r\n"); }, SO_RECEIVE, EBADMSG, false},
        {"PeerClosesAfterUpgrade", [](RawConn& c) { c.close(); }, SO_RECEIVE, 0, true},
        {"ResetMidFrame",
         [](RawConn& c) {
             // The whole frame has 4 header bytes and 1000 of payload. Cutting at 500 leaves the
             // client with 496 payload bytes and the frame open when the reset comes.
             c.write(wsFrame(0x82, std::string(1000, 'x')).substr(0, 500));
             c.reset();
         },
         SO_RECEIVE, ECONNRESET, true},
        {"HugeLengthThenClose",
         [](RawConn& c) {
             // 0x7f announces a 64-bit length, and 0x40 followed by seven zero bytes makes it
             // 2^62. The explicit size of 10 is needed because the literal contains zero bytes, at
             // the first of which the string would otherwise end.
             c.write(std::string("\x82\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 10) + "abc");
             c.close();
         },
         SO_RECEIVE, 0, true},
        {"LengthWithTopBitSet",
         [](RawConn& c) {
             // WebSocket requires the top bit of a 64-bit length to be 0, so this header is a
             // protocol error by itself.
             c.write(std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10) + "abc");
             // The server does not close first, so the close event has to come from the client's
             // own decision.
             c.readUntilClosed();
         },
         SO_RECEIVE, EPROTO, true},
        {"EndlessChunkSizeLine",
         [](RawConn& c) {
             // "1;" opens a chunk extension and no line end ever follows. The client has to give
             // up at some limit instead of collecting the line without end.
             c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(200000, 'a'));
             c.readUntilClosed();
         },
         SO_RECEIVE, EBADMSG, false},
        {"ClosesMidAnswerHead", [](RawConn& c) { c.write("HTTP/1.1 200 OK\r\nContent-Le"); }, SO_RECEIVE, 0, false},
    };
}

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ConnectionEnd : public ::testing::TestWithParam<EndCase> {};

// Whatever ends the connection, the test expects one close event with the right cause and a client
// that no longer counts as started. The named cases then add checks on frames and on the library's
// own error code.
TEST_P(ConnectionEnd, RaisesOneCloseEvent) {
    const EndCase& ec = GetParam();
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        if (ec.upgradeFirst) conn.write(upgradeAnswerForTestKey());
        ec.afterHead(conn);
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [&](HP_HttpClient client) { return sendUpgrade(client, hostPort(server.port())) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(startSync(c, server.port()));
    // The recorder raises its close count last, so the close details are complete once this
    // returns.
    ASSERT_TRUE(rec.waitClosed());
    server.join();
    EXPECT_EQ(rec.closeInfo(), std::make_pair(ec.operation, ec.error));
    EXPECT_FALSE(HP_Client_HasStarted(c));
    EXPECT_EQ(rec.closeCount(), 1);
    // The announced length is reported as it was sent and the three bytes that arrived are
    // delivered, but the frame never completes. A client that reserved memory for the announced
    // length could not get this far.
    if (std::string(ec.name) == "HugeLengthThenClose") {
        auto frames = rec.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].length, 1ull << 62);
        EXPECT_EQ(frames[0].payload, "abc");
        EXPECT_FALSE(frames[0].complete);
    }
    if (std::string(ec.name) == "LengthWithTopBitSet") {
        // The length is refused while the header is parsed, so not even a header event is raised.
        EXPECT_TRUE(rec.frames().empty());
        EXPECT_EQ(HP_Client_GetLastError(c), SE_WS_FRAME);
    }
    if (std::string(ec.name) == "Garbage") {
        EXPECT_EQ(rec.eventsStartingWith("parse-error").size(), 1u);
        EXPECT_EQ(HP_Client_GetLastError(c), SE_HTTP_PARSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Raw, ConnectionEnd, ::testing::ValuesIn(endCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawClose, HandlerResultTwoClosesTheConnection) {
    // Set only after the server has seen the connection end, which shows that the client really
    // closed it and did not just report so.
    Box<bool> clientLeft;
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        // The close frame and a text frame go out with the answer, so "never" may already be
        // buffered when the handler closes and must still be dropped.
        conn.write(upgradeAnswerForTestKey() + wsFrame(0x88, "\x03\xe8") + wsFrame(0x81, "never"));
        conn.readUntilClosed();
        clientLeft.set(true);
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [&](HP_HttpClient client) { return sendUpgrade(client, hostPort(server.port())) ? HR_OK : HR_ERROR; };
    // The hook answers HR_ERROR for a close frame only. The other outputs of the state call are
    // not needed, so null is passed for them.
    rec.onWsComplete = [](HP_HttpClient client) {
        uint8_t op = 0;
        HP_HttpClient_GetWSMessageState(client, nullptr, nullptr, &op, nullptr, nullptr, nullptr);
        return op == HP_WS_CLOSE ? HR_ERROR : HR_OK;
    };
    ASSERT_TRUE(startSync(c, server.port()));
    ASSERT_TRUE(rec.waitClosed());
    EXPECT_TRUE(clientLeft.wait());
    // The close event carries error 0, as the socket itself did not fail. That the handler asked
    // for the end is seen only in the last error, checked below.
    EXPECT_EQ(rec.closeInfo(), std::make_pair(int(SO_RECEIVE), 0));
    EXPECT_EQ(rec.frames().size(), 1u) << "nothing after the frame whose handler closed";
    EXPECT_EQ(HP_Client_GetLastError(c), SE_CLOSED_BY_HANDLER);
    // Only the request went out: no close frame or pong of the library's own.
    EXPECT_EQ(rec.eventsStartingWith("send").size(), 1u);
}

TEST(RawClose, StopRaisesCloseOnceAndRefusesASecondStop) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    ASSERT_TRUE(startSync(c, server.port()));
    EXPECT_TRUE(HP_Client_IsConnected(c));
    ASSERT_TRUE(HP_Client_Stop(c));
    EXPECT_EQ(rec.closeCount(), 1) << "stop returns after the close event";
    EXPECT_EQ(rec.closeInfo(), std::make_pair(int(SO_CLOSE), 0));
    // The second stop reports failure and changes nothing: the state stays stopped and the close
    // count stays at 1.
    EXPECT_FALSE(HP_Client_Stop(c));
    EXPECT_EQ(HP_Client_GetState(c), SS_STOPPED);
    EXPECT_EQ(rec.closeCount(), 1);
}

TEST(RawClose, ClientCanBeStartedAgainAfterStop) {
    // The client connects to this server twice, hence the 2.
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); }, 2);
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    ASSERT_TRUE(startSync(c, server.port()));
    HP_CONNID first = HP_Client_GetConnectionID(c);
    ASSERT_TRUE(HP_Client_Stop(c));
    ASSERT_TRUE(startSync(c, server.port()));
    // A restart takes a new connection ID, so events of the earlier connection can be told from
    // those of the new one.
    EXPECT_NE(HP_Client_GetConnectionID(c), first);
    // The system completes a connect before the server has accepted it, so the second accept may
    // lag behind startSync. Stopping without this wait could end the test before the server has
    // counted it.
    ASSERT_TRUE(waitFor([&] { return server.accepted() == 2; }));
    ASSERT_TRUE(HP_Client_Stop(c));
    EXPECT_EQ(rec.closeCount(), 2);
}

// ---- connecting -------------------------------------------------------------------

TEST(RawConnect, RefusedSyncStartFailsWithoutCloseEvent) {
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    EXPECT_FALSE(startSync(c, unusedLoopbackPort()));
    EXPECT_EQ(HP_Client_GetLastError(c), SE_CONNECT_SERVER);
    // A failed synchronous start is reported by its return value alone. With no connection made
    // there is no connect event, and so no close event to match it.
    EXPECT_EQ(rec.closeCount(), 0);
    EXPECT_TRUE(rec.eventsStartingWith("connect").empty());
    EXPECT_EQ(HP_Client_GetState(c), SS_STOPPED);
}

TEST(RawConnect, RefusedAsyncStartEndsInOneCloseEvent) {
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // The asynchronous start itself succeeds, although nothing listens on the port. The refusal
    // arrives later as a close event with SO_CONNECT, without a connect event before it.
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<uint16_t>(unusedLoopbackPort()), 1,
                                                           nullptr, 0));
    ASSERT_TRUE(rec.waitClosed());
    EXPECT_EQ(rec.closeInfo(), std::make_pair(int(SO_CONNECT), ECONNREFUSED));
    EXPECT_TRUE(rec.eventsStartingWith("connect").empty());
    EXPECT_EQ(rec.closeCount(), 1);
}

TEST(RawConnect, AsyncStartRaisesEventsOnTheWorker) {
    RawServer server([](RawConn& conn) {
        conn.readHead();
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [&](HP_HttpClient client) { return sendUpgrade(client, hostPort(server.port())) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<uint16_t>(server.port()), 1,
                                                           "0.0.0.0", 0));
    // The start may return before the worker has done anything. Without this wait threadOf could
    // give the default ID, which also differs from the caller's, and the next check would prove
    // nothing.
    ASSERT_TRUE(rec.waitForEvent("send"));
    auto worker = rec.threadOf("connect");
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(rec.threadOf("handshake"), worker);
    EXPECT_EQ(rec.threadOf("send"), worker);
    auto ev = rec.events();
    // Guards the three index reads below.
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0], "prepare fd");
    EXPECT_EQ(ev[1], "connect");
    EXPECT_EQ(ev[2], "handshake");
}

TEST(RawConnect, BindAddressAndLocalPortAreHonoured) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // Picked beforehand, so the test knows which local port to expect.
    int local = unusedLoopbackPort();
    ASSERT_TRUE(startSync(c, server.port(), "127.0.0.1", static_cast<uint16_t>(local)));
    char addr[64];
    int len = sizeof addr;
    uint16_t port = 0;
    ASSERT_TRUE(HP_Client_GetLocalAddress(c, addr, &len, &port));
    EXPECT_STREQ(addr, "127.0.0.1");
    EXPECT_EQ(len, 10);
    EXPECT_EQ(port, local);
    // A size of 0 with a null buffer makes the call fail, but it still reports the 10 bytes that
    // are needed.
    len = 0;
    EXPECT_FALSE(HP_Client_GetRemoteHost(c, nullptr, &len, &port)) << "too small";
    EXPECT_EQ(len, 10);
}

TEST(RawConnect, BadBindAddressFailsTheStart) {
    RawServer server([](RawConn& conn) { conn.readUntilClosed(); });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // The text cannot be parsed as an address, so the start ends in a bind error. The client stays
    // usable, and the next start fails for its own reason: a valid address of the wrong family.
    EXPECT_FALSE(startSync(c, server.port(), "not-an-address"));
    EXPECT_EQ(HP_Client_GetLastError(c), SE_SOCKET_BIND);
    EXPECT_FALSE(startSync(c, server.port(), "::1")) << "IPv6 bind address for an IPv4 peer";
}

TEST(RawReceive, PauseHoldsFramesUntilResumed) {
    RawServer server([](RawConn& conn) {
        conn.readHead();
        conn.write(upgradeAnswerForTestKey() + wsFrame(0x81, "one"));
        // Without this step "two" could be read together with "one", before the hook has paused
        // anything.
        conn.readExact(1);  // the test's go-ahead
        conn.write(wsFrame(0x81, "two"));
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    rec.onHandShake = [&](HP_HttpClient client) { return sendUpgrade(client, hostPort(server.port())) ? HR_OK : HR_ERROR; };
    // Pauses after every frame, so after "two" the client is paused again. The test needs no
    // further data by then.
    rec.onWsComplete = [](HP_HttpClient client) {
        HP_Client_PauseReceive(client, 1);
        return HR_OK;
    };
    ASSERT_TRUE(startSync(c, server.port()));
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 1; }));
    // The recorder counts the frame just before its hook pauses: wait for the pause.
    int paused = 0;
    EXPECT_TRUE(waitFor([&] { return HP_Client_IsPauseReceive(c, &paused) && paused == 1; }));
    EXPECT_EQ(paused, 1);
    const uint8_t go = 'g';
    // Pausing affects receiving only, so this send still goes out. It is one raw byte and not a
    // WebSocket frame, as the script reads exactly one byte.
    ASSERT_TRUE(HP_Client_Send(c, &go, 1));
    // The second frame is on its way but not read while paused; resuming delivers it.
    ASSERT_TRUE(HP_Client_PauseReceive(c, 0));
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 2; }));
    EXPECT_EQ(rec.frames().at(1).payload, "two");
}

}  // namespace
}  // namespace tw::test
