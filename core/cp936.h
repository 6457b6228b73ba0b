// Code page 936 (GBK) as two lookup tables.
//
// decode: GBK -> UTF-16, index (lead << 8) | trail for two-byte forms and
// the single bytes 0x00-0xFF at their own index; 0 means "no mapping".
// encode: UTF-16 -> GBK, one or two bytes (two-byte forms as
// (lead << 8) | trail, single bytes as the byte value); 0 means "no form".
#pragma once

#include <array>
#include <cstdint>

namespace tw {

using Cp936Table = std::array<std::uint16_t, 65536>;

/// The tables compiled into the program (made from glibc's converter at
/// build time).
const Cp936Table& cp936Decode();
const Cp936Table& cp936Encode();

/// Builds both tables from glibc's converter (iconv, "CP936"). Returns
/// false, leaving only ASCII mapped, when the converter is missing.
bool buildCp936Tables(Cp936Table& decode, Cp936Table& encode);

}  // namespace tw
