// The packet walk of the live stream: several packets in one message,
// compressed batches (zlib, brotli), truncated and damaged input, and the
// bounds on inflation.
#include "live/packets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/live/live_fixtures.h"

namespace tw::live {
namespace {

using test::brotliBatch;
using test::brotliCompress;
using test::livePacket;
using test::zlibBatch;
using test::zlibCompress;

std::vector<std::string> visited(const std::string& message) {
    std::vector<std::string> out;
    forEachPacket(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                  [&out](const std::uint8_t* p, std::size_t n) { out.emplace_back(reinterpret_cast<const char*>(p), n); });
    return out;
}

const std::string A = livePacket(0, 5, "{\"cmd\":\"A\"}");
const std::string B = livePacket(1, 5, "{\"cmd\":\"B\"}");
const std::string C = livePacket(0, 8, "{\"code\":0}");
const std::string Bare = livePacket(0, 2, "");  // a header and nothing else

// A body that inflates to `size` bytes of packets (so that it would be
// visited if it were accepted).
std::string inflatesTo(std::size_t size) {
    std::string body(size - 16, 'x');
    return livePacket(0, 5, body);
}

struct WalkCase {
    const char* name;
    std::string message;
    std::vector<std::string> expected;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class PacketWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PacketWalk, VisitsThePlainPacketsInOrder) {
    EXPECT_EQ(visited(GetParam().message), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PacketWalk,
    ::testing::Values(
        WalkCase{"Single", A, {A}},
        WalkCase{"ExactlyAHeader", Bare, {Bare}},
        WalkCase{"SeveralInOneMessage", A + B + C, {A, B, C}},
        WalkCase{"ZlibBatch", zlibBatch(A + B + C), {A, B, C}},
        WalkCase{"BrotliBatch", brotliBatch(C + A), {C, A}},
        WalkCase{"BatchesBetweenPlainPackets", A + zlibBatch(B + C) + brotliBatch(A) + C, {A, B, C, A, C}},
        WalkCase{"ZlibInsideZlib", zlibBatch(zlibBatch(A + B) + C), {A, B, C}},
        WalkCase{"NestedTooDeep", zlibBatch(zlibBatch(zlibBatch(zlibBatch(zlibBatch(A))))) + B, {B}},
        WalkCase{"TruncatedLastPacket", A + B.substr(0, B.size() - 1), {A}},
        WalkCase{"TruncatedLastHeader", A + B.substr(0, 10), {A}},
        WalkCase{"LengthBelowHeaderStopsTheWalk", A + std::string("\0\0\0\x0f", 4) + B.substr(4) + C, {A}},
        WalkCase{"TruncatedInsideBatch", zlibBatch(A + B.substr(0, 20)), {A}},
        // A lone packet whose length field is no length at all is still read
        // as one packet, header bytes of any value.
        WalkCase{"LoneHeaderOfAnyValue", std::string(16, '\xff') + "{}", {std::string(16, '\xff') + "{}"}},
        WalkCase{"LoneZeroHeader", std::string(16, '\0') + "{}", {std::string(16, '\0') + "{}"}},
        WalkCase{"ShorterThanAHeader", std::string("\0\0\0\x05\x01", 5), {std::string("\0\0\0\x05\x01", 5)}},
        WalkCase{"Empty", std::string(), {std::string()}},
        WalkCase{"ZlibGarbage", livePacket(2, 5, "not zlib at all") + A, {A}},
        WalkCase{"ZlibCutShort", livePacket(2, 5, zlibCompress(A + B).substr(0, 12)) + C, {C}},
        WalkCase{"BrotliGarbage", livePacket(3, 5, std::string("\xff\xfe\xfd garbage", 11)) + A, {A}},
        WalkCase{"BrotliCutShort", livePacket(3, 5, brotliCompress(A + B + C + A).substr(0, 10)) + B, {B}},
        WalkCase{"BatchOfNonPackets", zlibBatch("{\"cmd\":\"DANMU_MSG\"}"), {}},
        WalkCase{"ZlibBomb", livePacket(2, 5, zlibCompress(inflatesTo(MAX_INFLATED_BYTES + 1))) + A, {A}},
        WalkCase{"BrotliBomb", livePacket(3, 5, brotliCompress(inflatesTo(MAX_INFLATED_BYTES + 1))) + A, {A}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketWalk, InflatesUpToTheLimitAndNoFurther) {
    std::string full = inflatesTo(MAX_INFLATED_BYTES);
    auto v = visited(livePacket(2, 5, zlibCompress(full)));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].size(), MAX_INFLATED_BYTES);

    // The limit holds for the message as a whole: a second batch that would
    // take it past 16 MiB is dropped, the packets around it stay.
    std::string half = inflatesTo(MAX_INFLATED_BYTES / 2 + 1);
    v = visited(zlibBatch(half) + A + brotliBatch(half) + B);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], half);
    EXPECT_EQ(v[1], A);
    EXPECT_EQ(v[2], B);
}

TEST(Inflate, LimitIsInclusive) {
    std::string data(100000, 'q');
    std::string z = zlibCompress(data), b = brotliCompress(data);
    auto in = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    auto zOk = inflateZlib(in(z), z.size(), data.size());
    auto bOk = inflateBrotli(in(b), b.size(), data.size());
    ASSERT_TRUE(zOk && bOk);
    EXPECT_EQ(std::string(zOk->begin(), zOk->end()), data);
    EXPECT_EQ(std::string(bOk->begin(), bOk->end()), data);
    EXPECT_FALSE(inflateZlib(in(z), z.size(), data.size() - 1));
    EXPECT_FALSE(inflateBrotli(in(b), b.size(), data.size() - 1));
    EXPECT_FALSE(inflateZlib(in(z), 0, data.size()));
    EXPECT_FALSE(inflateBrotli(in(b), 0, data.size()));
}

TEST(PacketHeader, FieldsAreBigEndian) {
    std::string p = livePacket(0x0203, 8, std::string(300, 'x'));
    auto d = reinterpret_cast<const std::uint8_t*>(p.data());
    EXPECT_EQ(packetLength(d), 316u);
    EXPECT_EQ(packetProtocol(d), 0x0203);
}

}  // namespace
}  // namespace tw::live
