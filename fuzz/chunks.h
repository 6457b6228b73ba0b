// The first bytes of a fuzz input choose how the rest is cut into pieces, so
// that one input explores both the content and the split points of a
// receive path.
//
// Layout: byte 0 gives the number of piece sizes k (0-7); bytes 1..k are the
// sizes (1-256 each), used in turn until the data runs out. With k = 0 the
// data goes in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::fuzz {

struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

struct SplitInput {
    const std::uint8_t* data = nullptr;  // what follows the size bytes
    std::size_t size = 0;
    std::vector<Piece> pieces;           // data cut by the chosen sizes
};

inline SplitInput splitInput(const std::uint8_t* in, std::size_t n) {
    SplitInput out;
    if (n == 0) return out;
    std::size_t k = in[0] % 8;
    if (1 + k > n) k = n - 1;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < k; ++i) sizes.push_back(std::size_t{in[1 + i]} + 1);
    out.data = in + 1 + k;
    out.size = n - 1 - k;
    if (sizes.empty()) sizes.push_back(out.size == 0 ? 1 : out.size);
    for (std::size_t at = 0, i = 0; at < out.size; ++i) {
        std::size_t take = sizes[i % sizes.size()];
        if (take > out.size - at) take = out.size - at;
        out.pieces.push_back({out.data + at, take});
        at += take;
    }
    return out;
}

}  // namespace tw::fuzz
