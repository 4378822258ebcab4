#pragma once
// The FAT entry codec, the one place that knows how entries are packed into the table's bytes
// and what their values mean. The disk layer's held FAT, the FAT file system of the file
// services and MELDON's backup table all read and write entries through it.
//
// Entry n lies in a window of windowBytes() bytes at byteOffset(n):
//   16-bit: the little-endian word at 2n;
//   12-bit: the little-endian word at floor(3n / 2), its low 12 bits for an even n, the word
//           shifted right by 4 for an odd n; the other nibble of the middle byte is the
//           neighbour's and is kept on every store;
//   32-bit: the little-endian doubleword at 4n, of which the low 28 bits are the entry; the top
//           four bits are not the entry's, read as zero and kept as found on every store.
// The width is the codec's one parameter, so that a wider table can join without new callers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

enum class FatWidth : std::uint8_t { Fat12 = 12, Fat16 = 16, Fat32 = 28 };

// What an entry value says about its cluster.
enum class FatEntryKind : std::uint8_t {
  Free,        // 0
  Next,        // any value below the marks: the number of the next cluster (which may be none the
               // volume has; that is the walker's question)
  Reserved,    // FF0h-FF6h, FFF0h-FFF6h, 0FFFFFF0h-0FFFFFF6h
  Bad,         // FF7h, FFF7h, 0FFFFFF7h
  EndOfChain,  // FF8h-FFFh, FFF8h-FFFFh, 0FFFFFF8h-0FFFFFFFh
};

class FatCodec {
 public:
  constexpr explicit FatCodec(FatWidth width) : width_(width) {}
  // From a FAT type number (12, 16 or 32); anything else is taken as 12.
  static constexpr FatCodec ofType(int fatType) {
    return FatCodec(fatType == 32 ? FatWidth::Fat32 : fatType == 16 ? FatWidth::Fat16 : FatWidth::Fat12);
  }

  constexpr FatWidth width() const { return width_; }
  constexpr int bits() const { return static_cast<int>(width_); }

  constexpr std::uint64_t byteOffset(std::uint32_t n) const {
    switch (width_) {
      case FatWidth::Fat32: return 4 * std::uint64_t{n};
      case FatWidth::Fat16: return 2 * std::uint64_t{n};
      default: return 3 * std::uint64_t{n} / 2;
    }
  }
  constexpr std::size_t windowBytes() const { return width_ == FatWidth::Fat32 ? 4 : 2; }
  // The widest window of any width, for buffers sized before the width is known.
  static constexpr std::size_t maxWindowBytes() { return 4; }

  // The largest value an entry holds; also the mark written to end a chain.
  constexpr std::uint32_t maxValue() const {
    switch (width_) {
      case FatWidth::Fat32: return 0x0FFFFFFF;
      case FatWidth::Fat16: return 0xFFFF;
      default: return 0x0FFF;
    }
  }
  constexpr std::uint32_t endMark() const { return maxValue(); }
  constexpr std::uint32_t badMark() const { return maxValue() - 8; }
  constexpr std::uint32_t firstReserved() const { return maxValue() - 15; }

  constexpr FatEntryKind kind(std::uint32_t value) const {
    if (value == 0) return FatEntryKind::Free;
    if (value > maxValue() - 8) return FatEntryKind::EndOfChain;
    if (value == badMark()) return FatEntryKind::Bad;
    if (value >= firstReserved()) return FatEntryKind::Reserved;
    return FatEntryKind::Next;
  }
  constexpr bool isEndOfChain(std::uint32_t value) const { return kind(value) == FatEntryKind::EndOfChain; }

  // Entry n from the window of windowBytes() bytes that starts at byteOffset(n).
  constexpr std::uint32_t decode(std::uint32_t n, const std::uint8_t* window) const {
    const std::uint32_t word = window[0] | (std::uint32_t{window[1]} << 8);
    if (width_ == FatWidth::Fat32)
      return (word | std::uint32_t{window[2]} << 16 | std::uint32_t{window[3]} << 24) & 0x0FFFFFFF;
    if (width_ == FatWidth::Fat16) return word;
    return (n & 1) ? word >> 4 : word & 0x0FFF;
  }
  // Stores value (modulo the width) as entry n into its window; the neighbour's bits, and the top
  // four bits of a 32-bit window, stay.
  constexpr void encode(std::uint32_t n, std::uint32_t value, std::uint8_t* window) const {
    if (width_ == FatWidth::Fat32) {
      window[0] = static_cast<std::uint8_t>(value);
      window[1] = static_cast<std::uint8_t>(value >> 8);
      window[2] = static_cast<std::uint8_t>(value >> 16);
      window[3] = static_cast<std::uint8_t>((window[3] & 0xF0) | ((value >> 24) & 0x0F));
      return;
    }
    std::uint32_t word = window[0] | (std::uint32_t{window[1]} << 8);
    if (width_ == FatWidth::Fat16)
      word = value & 0xFFFF;
    else if (n & 1)
      word = (word & 0x000F) | ((value & 0x0FFF) << 4);
    else
      word = (word & 0xF000) | (value & 0x0FFF);
    window[0] = static_cast<std::uint8_t>(word);
    window[1] = static_cast<std::uint8_t>(word >> 8);
  }

  // Whether entry n lies wholly inside a table of bytes bytes.
  constexpr bool holds(std::size_t bytes, std::uint32_t n) const {
    return byteOffset(n) + windowBytes() <= bytes;
  }
  // The number of whole entries in a table of bytes bytes (entries 0 to count - 1).
  constexpr std::uint64_t entriesIn(std::size_t bytes) const {
    switch (width_) {
      case FatWidth::Fat32: return bytes / 4;
      case FatWidth::Fat16: return bytes / 2;
      default: return std::uint64_t{bytes} * 2 / 3;
    }
  }

  // Entry n of a table that starts at entry 0; nullopt when it lies outside.
  constexpr std::optional<std::uint32_t> get(std::span<const std::uint8_t> table, std::uint32_t n) const {
    if (!holds(table.size(), n)) return std::nullopt;
    return decode(n, table.data() + byteOffset(n));
  }
  // False, with nothing stored, when entry n lies outside the table.
  constexpr bool set(std::span<std::uint8_t> table, std::uint32_t n, std::uint32_t value) const {
    if (!holds(table.size(), n)) return false;
    encode(n, value, table.data() + byteOffset(n));
    return true;
  }

 private:
  FatWidth width_;
};

}  // namespace platform
