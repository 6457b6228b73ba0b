// permessage-deflate on the receive side, against raw scripted servers that
// answer the upgrade with an extension and then send what zlib's deflate
// made here (or what it would not make: a bomb, a corrupt stream).
#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "tests/support/deflater.h"
#include "tests/netlib/recorder.h"

namespace tw::test {
namespace {

// The bare client_max_window_bits tells the server it may limit the window the client compresses
// with. It says nothing of server_max_window_bits, yet a server may still put that in its answer.
constexpr const char* kProgramOffer = "permessage-deflate; client_max_window_bits";

std::string answerFor(const std::string& accepted) {
    std::string a = upgradeAnswer(std::string("Sec-WebSocket-Key: ") + kTestKey + "\r\n");
    // The head ends in an empty line, so two bytes from the end is just before that line's CRLF.
    // Appending instead would put the header after the head, where it would be read as frame
    // bytes.
    if (!accepted.empty()) a.insert(a.size() - 2, "Sec-WebSocket-Extensions: " + accepted + "\r\n");
    return a;
}

/// Letters from a fixed generator, then the same block again: the second
/// half is one back-reference `distance` bytes long.
std::string repeatAt(std::size_t distance, unsigned seed) {
    std::string s(distance, '\0');
    for (auto& c : s) {
        // Unsigned arithmetic wraps by definition, so a given seed yields the same letters on
        // every run.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the letter is taken from
        // bit 16 upwards. Poorly mixed letters would compress within the first half and need no
        // distant reference.
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s + s;
}

// The repeated hello gives the compressor matches inside one message, and the multi-byte
// characters put bytes above 0x7f through it.
const std::string kText = "服务器 says hello, hello, hello again";

// One scripted connection and what the client must report of it. The number of messages is also
// what the test waits for when no close is expected, so a missing entry would end the wait early.
struct Case {
    const char* name;
    std::string offer;     // the request's Sec-WebSocket-Extensions
    std::string accepted;  // the answer's ("" for none)
    std::string wire;      // the frames after the answer
    std::vector<std::string> messages;  // completed, continuations joined to their message
    // A negative first member means the connection must stay open; the test branches on that
    // alone.
    std::pair<int, int> close{-1, -1};         // the close event expected, if any
    // Looked at only when a close is expected. Unset leaves the amount unchecked, while 0 demands
    // that nothing was handed out.
    std::optional<std::uint64_t> cutShort = {};  // bytes handed out of the message that did not complete
};
// GoogleTest picks this up for failure output, which would otherwise dump the whole struct, binary
// frames included.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

/// The frames of the two no-context-takeover cases: two messages compressed
/// each on its own, then one compressed against the window of the one
/// before it.
std::string standAloneThenDependent() {
    Deflater alone(15, true), shared;
    std::string wire = wsFrame(0xC1, alone.message(kText));
    wire += wsFrame(0xC1, alone.message(kText));
    // The output is dropped: the call only fills the window with kText, the same text a receiver
    // that keeps its window holds by the third frame.
    shared.message(kText);
    const std::string dependent = shared.message(kText);
    // A third message as long as a stand-alone one might hold no reference to earlier text, and
    // would then inflate under both settings and prove nothing.
    if (dependent.size() >= alone.message(kText).size()) throw std::logic_error("the third message needs the window");
    return wire + wsFrame(0xC1, dependent);
}

// GoogleTest calls this while registering the tests, so a logic_error thrown for unsuitable data
// stops the run before a test starts.
std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Deflater d;
        Case c{"FiveMessagesShareOneWindow", kProgramOffer, "permessage-deflate", {}, {}};
        std::size_t first = 0;
        for (int i = 0; i < 5; ++i) {
            std::string m = kText + " #" + std::to_string(i);
            std::string z = d.message(m);
            if (i == 0) first = z.size();
            if (i > 0 && z.size() >= first) throw std::logic_error("later messages must lean on the window");
            // 0xC1 is a final text frame with RSV1 set and 0xC2 the binary one. Alternating them
            // shows that the window carries over whatever the opcode.
            c.wire += wsFrame(i % 2 ? 0xC2 : 0xC1, z);
            c.messages.push_back(m);
        }
        out.push_back(std::move(c));
    }
    {
        Deflater d;
        const std::string m = repeatAt(3000, 1) + kText;
        const std::string z = d.message(m);
        // The cuts fall in the compressed bytes with no regard for deflate's blocks, so the
        // inflater has to keep its state from frame to frame. For 100 bytes the parts are 33, 33
        // and 34. RSV1 is set on the first frame only (0x41), as the extension demands; 0x00
        // continues and 0x80 ends the message.
        const std::size_t a = z.size() / 3, b = 2 * z.size() / 3;
        out.push_back({"FragmentedOverThreeFrames", kProgramOffer, "permessage-deflate",
                       wsFrame(0x41, z.substr(0, a)) + wsFrame(0x00, z.substr(a, b - a)) + wsFrame(0x80, z.substr(b)),
                       {m}});
    }
    // With the window dropped after each message, the third frame refers back to text that is
    // gone, which makes it a corrupt stream.
    out.push_back({"ServerNoContextTakeover", kProgramOffer, "permessage-deflate; server_no_context_takeover",
                   standAloneThenDependent(), {kText, kText}, {SO_RECEIVE, EBADMSG}});
    // Only the answer differs from the case before, so a different outcome can come only from the
    // accepted parameters.
    out.push_back({"SameBytesWithContextTakeover", kProgramOffer, "permessage-deflate", standAloneThenDependent(),
                   {kText, kText, kText}});
    {
        // Nine bits make a window of 512 bytes, and a repeat 400 bytes back still lies within it.
        Deflater d(9);
        const std::string m = repeatAt(400, 2);
        std::string wire = wsFrame(0xC1, d.message(m));
        wire += wsFrame(0xC1, d.message(m));  // after the first: it leans on its window
        out.push_back({"NineBitWindow", kProgramOffer, "permessage-deflate; server_max_window_bits=9", wire, {m, m}});
    }
    {
        Deflater d(12);
        out.push_back({"WindowTwelveUnasked", "permessage-deflate", "permessage-deflate; server_max_window_bits=12",
                       wsFrame(0xC1, d.message(kText)), {kText}});
    }
    {
        // 65 MiB of zeros compress to about 64 KiB.
        Deflater d;
        // One MiB more than the 64 MiB that the case expects to be handed out before the close
        // with EMSGSIZE.
        const std::string z = d.message(std::string(65u << 20, '\0'));
        if (z.size() > (1u << 20)) throw std::logic_error("the bomb should be small");
        out.push_back({"DeflateBomb", kProgramOffer, "permessage-deflate", wsFrame(0xC2, z) + wsFrame(0x81, "never"),
                       {}, {SO_RECEIVE, EMSGSIZE}, 64u << 20});
    }
    // 0xff starts a block of the reserved type 3.
    out.push_back({"CorruptStream", kProgramOffer, "permessage-deflate",
                   wsFrame(0x81, "first") + wsFrame(0xC1, "\xff\xff\xff\xff") + wsFrame(0x81, "never"),
                   {"first"}, {SO_RECEIVE, EBADMSG}, 0});
    {
        Deflater d;
        const std::string z = d.message(kText);
        // Nothing was accepted, so the expected message is the compressed bytes themselves and the
        // connection stays up.
        out.push_back({"Rsv1WithoutTheExtensionIsRaw", kProgramOffer, "", wsFrame(0xC1, z), {z}});
    }
    return out;
}

/// Messages whose final frame has completed.
std::size_t finishedMessages(const std::vector<Frame>& frames) {
    std::size_t n = 0;
    // A message in three frames counts once, at its last frame.
    for (const Frame& f : frames) n += f.complete && f.final;
    return n;
}

/// Completed frames as messages: a continuation joins the message before it.
std::vector<std::string> messagesOf(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const Frame& f : frames) {
        // The frame that was being received when the connection failed is left out here; the test
        // looks at it separately.
        if (!f.complete) continue;
        if (f.opcode == 0 && !out.empty())
            out.back() += f.payload;
        else
            out.push_back(f.payload);
    }
    return out;
}

class Deflate : public ::testing::TestWithParam<Case> {};

TEST_P(Deflate, InflatesWhatTheUpgradeAccepted) {
    const Case& tc = GetParam();
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        // Head and frames go out in one write, so the client may find frames behind the head in a
        // single read and must not lose them.
        conn.write(answerFor(tc.accepted) + tc.wire);
        // The server holds its end open until the client leaves, so a close event in the test
        // comes from the client's own decision.
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    const std::string hp = "127.0.0.1:" + std::to_string(server.port());
    rec.onHandShake = [&](HP_HttpClient client) { return sendUpgrade(client, hp, "/", tc.offer) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                           nullptr, 0));
    const bool closes = tc.close.first >= 0;
    if (closes)
        ASSERT_TRUE(rec.waitClosed(30s));
    else
        ASSERT_TRUE(waitFor([&] { return finishedMessages(rec.frames()) >= tc.messages.size(); }, 30s))
            << ::testing::PrintToString(rec.events());
    EXPECT_EQ(rec.eventsStartingWith("upgrade"), std::vector<std::string>{"upgrade 1"});
    const auto frames = rec.frames();
    EXPECT_EQ(messagesOf(frames), tc.messages);
    // The checks below call back(), which needs at least one frame.
    ASSERT_FALSE(frames.empty());
    if (closes) {
        EXPECT_EQ(rec.closeInfo(), tc.close);
        EXPECT_EQ(HP_Client_GetLastError(c), SE_WS_FRAME);
        EXPECT_FALSE(frames.back().complete) << "the message that failed is never completed";
        if (tc.cutShort) {
            EXPECT_EQ(frames.back().payload.size(), *tc.cutShort) << "handed out before the end";
        }
    } else {
        EXPECT_EQ(rec.closeCount(), 0);
    }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Raw, Deflate, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeflateWire, StateGetterReportsTheWireInsideInflatedBodyEvents) {
    Deflater d;
    const std::string m = repeatAt(2000, 9);
    const std::string z = d.message(m);
    RawServer server([&](RawConn& conn) {
        conn.readHead();
        conn.write(answerFor("permessage-deflate") + wsFrame(0xC1, z));
        conn.readUntilClosed();
    });
    Recorder rec;
    HP_HttpClient c = rec.makeClient();
    // The body event may run on another thread than the test, so both sides take this lock around
    // the list.
    std::mutex mu;
    std::vector<std::pair<int, std::uint64_t>> seen;  // reserved, bodyLength
    rec.onWsBody = [&](HP_HttpClient client) {
        uint8_t reserved = 0;
        uint64_t length = 0, remain = 0;
        if (HP_HttpClient_GetWSMessageState(client, nullptr, &reserved, nullptr, nullptr, &length, &remain)) {
            std::lock_guard lk(mu);
            seen.emplace_back(reserved, length);
        }
        return HR_OK;
    };
    const std::string hp = "127.0.0.1:" + std::to_string(server.port());
    rec.onHandShake = [&](HP_HttpClient client) { return sendUpgrade(client, hp, "/", kProgramOffer) ? HR_OK : HR_ERROR; };
    ASSERT_TRUE(HP_Client_StartWithBindAddressAndLocalPort(c, "127.0.0.1", static_cast<std::uint16_t>(server.port()), 0,
                                                           nullptr, 0));
    ASSERT_TRUE(waitFor([&] { return rec.completeFrames() == 1; }));
    EXPECT_EQ(rec.frames().at(0).payload, m);
    std::lock_guard lk(mu);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(seen.empty());
    for (const auto& [reserved, length] : seen) {
        // The three reserved bits read as one number with RSV1 on top: 0xC1 has 100 there, which
        // is 4.
        EXPECT_EQ(reserved, 4);
        // The length is that of the compressed payload, although the event hands out parts of the
        // 4000 inflated bytes.
        EXPECT_EQ(length, z.size());
    }
}

}  // namespace
}  // namespace tw::test
