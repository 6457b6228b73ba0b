// The packet layer of the Bilibili live-comment stream: the 16-byte header,
// walking the packets of one WebSocket message, and unpacking the compressed
// batches the service sends.
//
// A message carries one or more packets back to back, each announcing its own
// length (header plus body) in its first four bytes, big-endian. A packet of
// protocol version 2 has a zlib body, version 3 a brotli body; either body is
// itself a series of packets.
//
// Thread safety: stateless; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/text.h"

namespace tw::live {

inline constexpr std::size_t PACKET_HEADER_LENGTH = 16;
inline constexpr std::uint16_t PROTOCOL_ZLIB = 2;
inline constexpr std::uint16_t PROTOCOL_BROTLI = 3;
/// What the compressed bodies of one message may inflate to, together.
inline constexpr std::size_t MAX_INFLATED_BYTES = 16u * 1024 * 1024;
/// Compressed bodies inside compressed bodies, at most this deep.
inline constexpr int MAX_COMPRESSION_DEPTH = 4;

/// Big-endian header fields.
std::uint32_t packetLength(const std::uint8_t* packet);
std::uint16_t packetProtocol(const std::uint8_t* packet);

using PacketVisitor = std::function<void(const std::uint8_t* packet, std::size_t size)>;

/// Calls visit, in order, for every uncompressed packet of a message,
/// unpacking compressed packets in place. The walk stops at a length field
/// below 16 or past the end. A message whose first length field already fails
/// that test is visited whole as one packet, so that a lone packet with any
/// header still decodes as before. A compressed body that does not inflate,
/// or would take the message past MAX_INFLATED_BYTES, is skipped silently.
void forEachPacket(const std::uint8_t* message, std::size_t size, const PacketVisitor& visit);
inline void forEachPacket(const Bytes& message, const PacketVisitor& visit) {
    forEachPacket(message.data(), message.size(), visit);
}

/// A complete zlib (RFC 1950) or brotli stream, inflated; nullopt when the
/// stream is damaged, incomplete, or inflates to more than limit bytes.
std::optional<Bytes> inflateZlib(const std::uint8_t* data, std::size_t size, std::size_t limit);
std::optional<Bytes> inflateBrotli(const std::uint8_t* data, std::size_t size, std::size_t limit);

}  // namespace tw::live
