#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// FAT copy 1 held in memory, in two parts split at FAT byte 65,536, with the 12-bit and 16-bit
// entry codec. Every access is bounded by the bytes held: an entry that lies outside them reads
// as an end mark (status EndOfChain), so a chain walk stops there and a deleted entry whose start
// cluster lies beyond the FAT is rated as not restorable; such an entry cannot be written.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace disk {

using ClusterNumber = std::uint16_t;

enum class FatEntryStatus { Free, Used, EndOfChain };

struct FatEntry {
  std::uint16_t value = 0;
  FatEntryStatus status = FatEntryStatus::Free;
};

inline constexpr std::uint32_t fatPartSplit = 65536;
inline constexpr std::uint16_t endMark16 = 0xFFFF;
inline constexpr std::uint16_t endMark12 = 0x0FFF;

// The held bytes as plain pointers and sizes, with the entry codec. A loop that stores through
// byte pointers keeps a view in registers, where a FatTable's members would be reloaded after
// every store (a byte store may alias them).
struct FatView {
  const std::uint8_t* part1 = nullptr;
  std::size_t part1Size = 0;
  const std::uint8_t* part2 = nullptr;
  std::size_t part2Size = 0;
  int fatType = 12;

  FatEntry get(std::uint32_t cluster) const;
};

struct FatTable {
  std::vector<std::uint8_t> part1;  // FAT bytes 0 to 65,535
  std::vector<std::uint8_t> part2;  // FAT bytes from 65,536 on; empty when there are none
  bool held = false;
  int fatType = 12;                 // 12 or 16, set by the load

  FatView view() const { return {part1.data(), part1.size(), part2.data(), part2.size(), fatType}; }
  // Entry c of the held bytes, classified.
  FatEntry get(std::uint32_t cluster) const { return view().get(cluster); }
  // Stores v as entry c (12-bit: the neighbour's nibble stays); false when c lies outside.
  bool set(std::uint32_t cluster, std::uint16_t value);
  // The number of entries the held bytes address (clusters 0 to count - 1).
  std::uint32_t entryCount() const;
  void release();

  static FatEntryStatus classify(std::uint16_t value, int fatType) {
    if (value == 0) return FatEntryStatus::Free;
    return value >= (fatType == 16 ? 0xFFF8 : 0x0FF8) ? FatEntryStatus::EndOfChain : FatEntryStatus::Used;
  }
};

// Inline: the listing rates every deleted entry by its start cluster's entry.
inline FatEntry FatView::get(std::uint32_t cluster) const {
  std::uint16_t word;
  if (fatType == 16) {
    // Even offsets: an entry never straddles the split.
    std::uint64_t at = 2 * std::uint64_t{cluster};
    const std::uint8_t* part = part1;
    std::size_t size = part1Size;
    if (at >= fatPartSplit) {
      at -= fatPartSplit;
      part = part2;
      size = part2Size;
    }
    if (at + 1 >= size) return {endMark16, FatEntryStatus::EndOfChain};
    word = static_cast<std::uint16_t>(part[at] | part[at + 1] << 8);
  } else {
    std::uint64_t at = 3 * std::uint64_t{cluster} / 2;
    if (at + 1 >= part1Size) return {endMark12, FatEntryStatus::EndOfChain};
    word = static_cast<std::uint16_t>(part1[at] | part1[at + 1] << 8);
    word = (cluster & 1) ? static_cast<std::uint16_t>(word >> 4) : static_cast<std::uint16_t>(word & 0x0FFF);
  }
  return {word, FatTable::classify(word, fatType)};
}

}  // namespace disk
