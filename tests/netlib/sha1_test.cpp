// The handshake digest against OpenSSL's, over every length around the
// one- and two-block padding edges, and the known answer of the protocol's
// own example key.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>

#include "netlib/detail/core.h"
#include "netlib/detail/sha1.h"

namespace {

std::string hexOf(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

TEST(HandshakeDigest, MatchesOpenSslForEveryLengthUpToThreeBlocks) {
    std::string data;
    for (std::size_t length = 0; length <= 200; ++length) {
        unsigned char expected[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected);
        const auto got = netlib::detail::sha1(data);
        ASSERT_EQ(hexOf(got.data(), got.size()), hexOf(expected, sizeof expected)) << "length " << length;
        data.push_back(static_cast<char>(length * 37 + 11));  // every byte value turns up
    }
}

TEST(HandshakeDigest, ProtocolExampleKey) {
    EXPECT_EQ(netlib::detail::websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::uint8_t two[] = {0xFB, 0xFF}, one[] = {0x00};
    EXPECT_EQ(netlib::detail::base64(two, 2), "+/8=");
    EXPECT_EQ(netlib::detail::base64(one, 1), "AA==");
    EXPECT_EQ(netlib::detail::base64(one, 0), "");
}

}  // namespace
