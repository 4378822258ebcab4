#pragma once
// The FAT entry codec, the one place that knows how entries are packed into the table's bytes
// and what their values mean. The disk layer's held FAT, the FAT file system of the file
// services and MELDON's backup table all read and write entries through it.
//
// Entry n lies in a window of windowBytes() bytes at byteOffset(n):
//   16-bit: the little-endian word at 2n;
//   12-bit: the little-endian word at floor(3n / 2), its low 12 bits for an even n, the word
//           shifted right by 4 for an odd n; the other nibble of the middle byte is the
//           neighbour's and is kept on every store.
// The width is the codec's one parameter, so that a wider table can join without new callers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

enum class FatWidth : std::uint8_t { Fat12 = 12, Fat16 = 16 };

// What an entry value says about its cluster.
enum class FatEntryKind : std::uint8_t {
  Free,        // 0
  Next,        // any value below the marks: the number of the next cluster (which may be none the
               // volume has; that is the walker's question)
  Reserved,    // FF0h-FF6h, FFF0h-FFF6h
  Bad,         // FF7h, FFF7h
  EndOfChain,  // FF8h-FFFh, FFF8h-FFFFh
};

class FatCodec {
 public:
  constexpr explicit FatCodec(FatWidth width) : width_(width) {}
  // From a FAT type number (12 or 16); anything other than 16 is taken as 12.
  static constexpr FatCodec ofType(int fatType) { return FatCodec(fatType == 16 ? FatWidth::Fat16 : FatWidth::Fat12); }

  constexpr FatWidth width() const { return width_; }
  constexpr int bits() const { return static_cast<int>(width_); }

  constexpr std::uint64_t byteOffset(std::uint32_t n) const {
    return width_ == FatWidth::Fat16 ? 2 * std::uint64_t{n} : 3 * std::uint64_t{n} / 2;
  }
  static constexpr std::size_t windowBytes() { return 2; }

  // The largest value an entry holds; also the mark written to end a chain.
  constexpr std::uint32_t maxValue() const { return width_ == FatWidth::Fat16 ? 0xFFFF : 0x0FFF; }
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
    if (width_ == FatWidth::Fat16) return word;
    return (n & 1) ? word >> 4 : word & 0x0FFF;
  }
  // Stores value (modulo the width) as entry n into its window; the neighbour's bits stay.
  constexpr void encode(std::uint32_t n, std::uint32_t value, std::uint8_t* window) const {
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
    return width_ == FatWidth::Fat16 ? bytes / 2 : std::uint64_t{bytes} * 2 / 3;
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
