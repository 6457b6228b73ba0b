// The frame decoder alone, driven as a read loop would drive it: every row
// is fed whole, split at every byte offset, one byte at a time, and with a
// tiny output chunk; the events (body pieces merged per run) must be the
// same each time. Compressed rows are made with zlib's deflate here, as a
// server makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "netlib/detail/frame_decoder.h"
#include "tests/support/deflater.h"
#include "tests/support/support.h"

namespace tw::test {
namespace {

using namespace std::string_literals;
using netlib::detail::DeflateParams;
using netlib::detail::FrameDecoder;
using netlib::detail::FrameError;
using netlib::detail::FrameHeader;

/// Writes the decoder's results down: one line per header, run of body
/// pieces, completion and error.
class Recording final : public netlib::detail::FrameSink {
public:
    explicit Recording(const FrameDecoder* decoder = nullptr) : m_decoder(decoder) {}
    std::vector<std::string> lines;
    std::size_t largestInflated = 0;  // the largest piece of an inflated body
    int stopAtBody = -1;  // the n-th body piece (from 0) answers stop

    bool onFrameHeader(const FrameHeader& h) override {
        flush();
        lines.push_back("header fin=" + std::to_string(h.final) + " rsv=" + std::to_string(h.reserved) + " op=" +
                        std::to_string(h.opcode) + " length=" + std::to_string(h.length));
        return true;
    }
    bool onFrameBody(const std::uint8_t* data, std::size_t size) override {
        if (size == 0) lines.push_back("EMPTY BODY PIECE");
        if (m_decoder && m_decoder->inflating()) largestInflated = std::max(largestInflated, size);
        m_body.append(reinterpret_cast<const char*>(data), size);
        m_inBody = true;
        return m_bodies++ != stopAtBody;
    }
    bool onFrameComplete() override {
        flush();
        lines.push_back("complete");
        return true;
    }
    void onFrameError(FrameError error, const char*) override {
        flush();
        lines.push_back("error " + std::to_string(static_cast<int>(error)));
    }
    void flush() {
        if (!m_inBody) return;
        lines.push_back("body " + m_body);
        m_body.clear();
        m_inBody = false;
    }

private:
    const FrameDecoder* m_decoder;
    std::string m_body;
    bool m_inBody = false;
    int m_bodies = 0;
};

const std::string kTooLarge = "error " + std::to_string(static_cast<int>(FrameError::TooLarge));
const std::string kBadDeflate = "error " + std::to_string(static_cast<int>(FrameError::BadDeflate));
const std::string kTopBit = "error " + std::to_string(static_cast<int>(FrameError::LengthTopBit));

/// Wire bytes and the lines they must give.
struct Script {
    std::string wire;
    std::vector<std::string> lines;

    /// A frame whose body is delivered as `delivered` (the payload itself
    /// unless the frame is inflated).
    Script& frame(std::uint8_t firstByte, const std::string& payload, std::optional<std::string> delivered = {},
                  const std::uint8_t* mask = nullptr) {
        wire += wsFrame(firstByte, payload, mask);
        lines.push_back("header fin=" + std::to_string(firstByte >> 7) + " rsv=" + std::to_string((firstByte >> 4) & 7) +
                        " op=" + std::to_string(firstByte & 15) + " length=" + std::to_string(payload.size()));
        const std::string body = delivered.value_or(payload);
        if (!body.empty()) lines.push_back("body " + body);
        lines.push_back("complete");
        return *this;
    }
    /// The last frame's completion does not come; the decoder gives up
    /// instead, after handing out deliveredFirst.
    Script& failsWith(const std::string& error, const std::string& deliveredFirst = {}) {
        lines.pop_back();  // "complete"
        if (!deliveredFirst.empty()) lines.push_back("body " + deliveredFirst);
        lines.push_back(error);
        return *this;
    }
};

/// Letters from a fixed generator: as good as incompressible by themselves,
/// so that what deflate saves comes from repeats placed on purpose.
std::string noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
}

/// A block of noise and the same block again `distance` bytes later.
std::string repeatAt(std::size_t distance, unsigned seed) {
    std::string block = noise(distance, seed);
    return block + block;
}

/// What zlib itself inflates of a payload on a fresh stream before it fails
/// (the bytes it can decode without the window they refer to).
std::string inflatesAloneTo(const std::string& payload) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::string in = payload + std::string("\0\0\xff\xff", 4), out(payload.size() * 64 + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    if (rc != Z_DATA_ERROR) throw std::logic_error("the payload was meant not to inflate alone");
    return out;
}

struct Row {
    const char* name;
    std::optional<DeflateParams> deflate;
    Script script;
    std::uint64_t cap = netlib::detail::kInflatedMessageCap;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

DeflateParams params(int serverBits = 15, bool serverNoContextTakeover = false) {
    DeflateParams p;
    p.serverMaxWindowBits = serverBits;
    p.serverNoContextTakeover = serverNoContextTakeover;
    return p;
}

const std::uint8_t kMask[4] = {0x5a, 0x01, 0xc3, 0x7e};

std::vector<Row> rows() {
    std::vector<Row> out;
    const std::string hello = "你好 hello, hello, hello";
    {
        Script s;
        s.frame(0x81, "plain").frame(0x89, "ping").frame(0x82, std::string(300, 'b'), {}, kMask).frame(0x88, "\x03\xe8"s);
        out.push_back({"PlainFramesWithoutExtension", std::nullopt, s});
    }
    {
        Deflater d;
        Script s;
        std::string z = d.message(hello);
        s.frame(0xC1, z, z);  // RSV1 passes through untouched
        out.push_back({"Rsv1WithoutExtensionIsRaw", std::nullopt, s});
    }
    {
        Deflater d;
        Script s;
        s.frame(0xC1, d.message(hello), hello).frame(0xC2, d.message("\x01\x02\x03\x04"s), "\x01\x02\x03\x04"s);
        out.push_back({"TextAndBinaryInflated", params(), s});
    }
    {
        Deflater d;
        Script s;
        for (int i = 0; i < 5; ++i) s.frame(0xC1, d.message(hello + std::to_string(i)), hello + std::to_string(i));
        out.push_back({"FiveMessagesShareOneWindow", params(), s});
    }
    {
        Deflater d;
        const std::string text = repeatAt(1000, 7) + hello;
        const std::string z = d.message(text);
        const std::size_t a = z.size() / 3, b = 2 * z.size() / 3;
        // Each fragment's completion follows its own inflated part; the parts
        // are found by inflating the prefixes (what a fragment allows out).
        Script s;
        s.wire = wsFrame(0x41, z.substr(0, a)) + wsFrame(0x89, "between") + wsFrame(0x00, z.substr(a, b - a)) +
                 wsFrame(0x80, z.substr(b));
        out.push_back({"FragmentedOverThreeFramesWithPingBetween", params(), s});
    }
    {
        Deflater d;
        Script s;
        s.frame(0xC1, d.message(hello), hello).frame(0x81, "not compressed").frame(0xC1, d.message(hello), hello);
        out.push_back({"UncompressedMessageBetweenCompressedOnes", params(), s});
    }
    {
        Deflater d;
        Script s;
        s.frame(0xC1, d.message(hello), hello, kMask);
        out.push_back({"MaskedCompressedFrame", params(), s});
    }
    {
        Deflater d;
        Script s;
        s.frame(0xC1, d.message(""), "").frame(0xC1, d.message(hello), hello);
        out.push_back({"EmptyCompressedMessage", params(), s});
    }
    {
        Deflater d(15, true);
        Script s;
        s.frame(0xC1, d.message(hello), hello).frame(0xC1, d.message(hello), hello);
        out.push_back({"NoContextTakeoverMessagesStandAlone", params(15, true), s});
    }
    {
        // The second message refers back into the first one's window, which
        // server_no_context_takeover says is gone: it must not inflate.
        Deflater d;
        Script s;
        s.frame(0xC1, d.message(hello), hello);
        const std::string dependent = d.message(hello);
        s.frame(0xC1, dependent, "").failsWith(kBadDeflate, inflatesAloneTo(dependent));
        out.push_back({"NoContextTakeoverRefusesTheOldWindow", params(15, true), s});
    }
    {
        Deflater d(9);
        const std::string text = repeatAt(400, 3);
        Script s;
        s.frame(0xC1, d.message(text), text).frame(0xC1, d.message(text), text);
        out.push_back({"NineBitWindow", params(9), s});
    }
    {
        // zlib refuses a raw 8-bit window, so a server on it that announces 8
        // compresses with 9: distances up to 512 come although 8 was said.
        Deflater d(9);
        const std::string text = repeatAt(400, 5);
        Script s;
        s.frame(0xC1, d.message(text), text);
        out.push_back({"EightBitWindowAsZlibMakesIt", params(8), s});
    }
    {
        // A server that reaches back further than it announced is inflated
        // all the same (the inflater's window is always 32 KiB): were it held
        // to its 512 bytes, zlib would refuse the distance or not depending
        // on how much one inflate call had written, that is on the reads.
        Deflater d(15);
        const std::string text = repeatAt(5000, 11);
        Script s;
        s.frame(0xC1, d.message(text), text);
        out.push_back({"DistanceBeyondTheAnnouncedWindowIsInflated", params(9), s});
    }
    {
        Script s;
        s.frame(0x81, "before").frame(0xC1, "\xff\xff\xff\xff"s, "").failsWith(kBadDeflate);
        out.push_back({"CorruptStream", params(), s});
    }
    {
        Deflater d;
        Script s;
        s.frame(0xC1, d.message(std::string(4096, 'z')), std::string(4096, 'z'));
        out.push_back({"MessageOfExactlyTheCap", params(), s, 4096});
    }
    {
        Deflater d;
        const std::string z = d.message(std::string(5000, 'z'));
        Script s;  // what each fragment inflates to is zlib's business; the test looks at the sum
        s.wire = wsFrame(0x41, z.substr(0, z.size() / 2)) + wsFrame(0x80, z.substr(z.size() / 2));
        out.push_back({"FragmentedMessagePastTheCap", params(), s, 4096});
    }
    {
        Script s;
        s.wire = "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01z"s;
        s.lines = {kTopBit};
        out.push_back({"LengthWithTopBitSet", params(), s});
    }
    return out;
}

std::vector<std::string> decode(const Row& row, const std::vector<std::string>& pieces, std::size_t chunk,
                                std::size_t* largest = nullptr) {
    FrameDecoder decoder(row.deflate, row.cap, chunk);
    Recording rec(&decoder);
    for (std::string piece : pieces)
        if (!decoder.feed(reinterpret_cast<std::uint8_t*>(piece.data()), piece.size(), rec)) break;
    rec.flush();
    if (largest) *largest = rec.largestInflated;
    return rec.lines;
}

/// The body lines' text of the frames with the given opcodes, in order.
std::string bodies(const std::vector<std::string>& lines, std::initializer_list<int> opcodes = {0, 1, 2}) {
    std::string all;
    bool take = false;
    for (const auto& l : lines) {
        if (l.rfind("header ", 0) == 0) {
            const int op = std::stoi(l.substr(l.find("op=") + 3));
            take = std::find(opcodes.begin(), opcodes.end(), op) != opcodes.end();
        }
        if (take && l.rfind("body ", 0) == 0) all += l.substr(5);
    }
    return all;
}

class FrameDecoderRows : public ::testing::TestWithParam<Row> {};

TEST_P(FrameDecoderRows, SameEventsWhereverTheReadsCut) {
    const Row& row = GetParam();
    const std::string& wire = row.script.wire;
    const auto whole = decode(row, {wire}, netlib::detail::kInflateChunk);
    for (const auto& l : whole) EXPECT_NE(l, "EMPTY BODY PIECE");
    for (std::size_t at = 1; at < wire.size(); ++at) {
        SCOPED_TRACE("split at " + std::to_string(at));
        ASSERT_EQ(decode(row, {wire.substr(0, at), wire.substr(at)}, netlib::detail::kInflateChunk), whole);
    }
    std::vector<std::string> bytes;
    for (char c : wire) bytes.emplace_back(1, c);
    EXPECT_EQ(decode(row, bytes, netlib::detail::kInflateChunk), whole) << "one byte per feed";
    std::size_t largest = 0;
    EXPECT_EQ(decode(row, {wire}, 7, &largest), whole) << "output in pieces of 7 bytes";
    EXPECT_LE(largest, 7u);
}

TEST_P(FrameDecoderRows, GivesTheScriptedEvents) {
    const Row& row = GetParam();
    const auto got = decode(row, {row.script.wire}, netlib::detail::kInflateChunk);
    if (!row.script.lines.empty()) {
        EXPECT_EQ(got, row.script.lines);
        return;
    }
    // Rows without a script of their own are fragmented: each fragment's
    // completion follows its own part, and the parts make the message.
    std::vector<std::string> shape;
    for (const auto& l : got)
        if (l.rfind("body ", 0) != 0) shape.push_back(l.substr(0, l.find(" length=")));
    if (got.back() == kTooLarge) {
        EXPECT_EQ(bodies(got), std::string(row.cap, 'z')) << "exactly the cap is handed out";
        EXPECT_EQ(shape, (std::vector<std::string>{"header fin=0 rsv=4 op=1", "complete", "header fin=1 rsv=0 op=0",
                                                   kTooLarge}));
    } else {
        EXPECT_EQ(bodies(got), repeatAt(1000, 7) + "你好 hello, hello, hello");
        EXPECT_EQ(bodies(got, {9}), "between") << "the ping between is not inflated";
        EXPECT_EQ(shape, (std::vector<std::string>{"header fin=0 rsv=4 op=1", "complete", "header fin=1 rsv=0 op=9",
                                                   "complete", "header fin=0 rsv=0 op=0", "complete",
                                                   "header fin=1 rsv=0 op=0", "complete"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameDecoderRows, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDecoder, TakesNothingAfterTheSinkSaysStop) {
    Deflater d;
    std::string wire = wsFrame(0xC1, d.message("first")) + wsFrame(0x81, "second");
    FrameDecoder decoder(params());
    Recording rec;
    rec.stopAtBody = 0;
    EXPECT_FALSE(decoder.feed(reinterpret_cast<std::uint8_t*>(wire.data()), wire.size(), rec));
    std::string more = wsFrame(0x81, "third");
    EXPECT_FALSE(decoder.feed(reinterpret_cast<std::uint8_t*>(more.data()), more.size(), rec));
    rec.flush();
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"header fin=1 rsv=4 op=1 length=" +
                                                        std::to_string(wire.size() - 2 - 8),
                                                    "body first"}));
}

TEST(FrameDecoder, ReportsWireFieldsWhileInflating) {
    Deflater d;
    const std::string z = d.message(std::string(1000, 'q'));
    std::string wire = wsFrame(0xC1, z);
    FrameDecoder decoder(params());
    struct Probe final : netlib::detail::FrameSink {
        FrameDecoder* decoder = nullptr;
        std::vector<std::uint64_t> remains;
        bool onFrameHeader(const FrameHeader&) override { return true; }
        bool onFrameBody(const std::uint8_t*, std::size_t) override {
            EXPECT_TRUE(decoder->inflating());
            remains.push_back(decoder->remain());
            return true;
        }
        bool onFrameComplete() override { return true; }
        void onFrameError(FrameError, const char*) override { ADD_FAILURE() << "no error expected"; }
    } probe;
    probe.decoder = &decoder;
    // Header and half the payload, then the rest: the remain seen inside the
    // body events is the wire's, not the inflated size's.
    const std::size_t half = 2 + z.size() / 2;
    ASSERT_TRUE(decoder.feed(reinterpret_cast<std::uint8_t*>(wire.data()), half, probe));
    ASSERT_TRUE(decoder.feed(reinterpret_cast<std::uint8_t*>(wire.data()) + half, wire.size() - half, probe));
    ASSERT_NE(decoder.current(), nullptr);
    EXPECT_EQ(decoder.current()->length, z.size());
    EXPECT_EQ(decoder.current()->reserved, 4);
    ASSERT_FALSE(probe.remains.empty());
    EXPECT_EQ(probe.remains.back(), 0u) << "the tail's output comes once the wire payload is in";
    for (std::uint64_t r : probe.remains) EXPECT_LE(r, z.size() - z.size() / 2);
}

}  // namespace
}  // namespace tw::test
