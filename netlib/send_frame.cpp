// One WebSocket frame built exactly as the caller asks, length form
// included, for a tester who wants to see what a server makes of a frame
// that HP_HttpClient_SendWSMessage would never write.
#include "netlib/detail/client.h"

using namespace netlib::detail;

extern "C" {

// lengthForm is the width of the length field in bits: 7, 16 or 64, with 0 choosing the shortest
// that fits. The frame always carries its whole payload, as there is no separate body length.
int HP_HttpClient_SendWSFrame(HP_HttpClient client, int final, uint8_t reserved, uint8_t opcode, const uint8_t mask[4],
                              const uint8_t* data, int length, int lengthForm) {
    if (!client) return 0;
    // Reserved bits above 0x07 are rejected here, where HP_HttpClient_SendWSMessage cuts them off.
    if (opcode > 0x0F || reserved > 0x07 || length < 0 || (length > 0 && !data)) {
        client->setError(callError(SE_INVALID_PARAM), "bad frame arguments");
        return 0;
    }
    const auto n = static_cast<std::uint64_t>(length);
    if (lengthForm == 0) lengthForm = n < 126 ? 7 : n <= 0xFFFF ? 16 : 64;
    // Only a form too small for the payload is refused; a needlessly long one passes. Five bytes
    // in the 16-bit form give 126, 0x00, 0x05 where the shortest form would be a single 5.
    if ((lengthForm == 7 && n > 125) || (lengthForm == 16 && n > 0xFFFF) ||
        (lengthForm != 7 && lengthForm != 16 && lengthForm != 64)) {
        client->setError(callError(SE_INVALID_PARAM), "the length form cannot hold the payload's length");
        return 0;
    }
    std::string frame;
    frame.reserve(14 + n);
    frame += static_cast<char>((final ? 0x80 : 0) | (reserved << 4) | opcode);
    const std::uint8_t maskBit = mask ? 0x80 : 0;
    if (lengthForm == 7) {
        frame += static_cast<char>(maskBit | n);
    } else if (lengthForm == 16) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
    }
    // Taken before the mask is appended, so its 4 bytes are counted in; with no mask nothing is
    // added and the payload follows the length directly.
    const std::size_t at = frame.size() + (mask ? 4 : 0);
    if (mask) frame.append(reinterpret_cast<const char*>(mask), 4);
    if (length > 0) frame.append(reinterpret_cast<const char*>(data), n);
    if (mask)
        for (std::size_t i = 0; i < n; ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i & 3]);
    return client->sendBytes(std::move(frame));
}

}  // extern "C"
