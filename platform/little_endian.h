#pragma once
// Little-endian loads and stores of the on-disk fields, at named offsets into a byte buffer.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

inline std::uint16_t load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{load16(p)} | (std::uint32_t{load16(p + 2)} << 16);
}
inline std::uint16_t load16(std::span<const std::uint8_t> b, std::size_t at) { return load16(&b[at]); }
inline std::uint32_t load32(std::span<const std::uint8_t> b, std::size_t at) { return load32(&b[at]); }

inline void store16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  store16(p, v);
  store16(p + 2, v >> 16);
}

}  // namespace platform
