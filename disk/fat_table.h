#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// The active FAT copy (copy 1 but on a FAT32 volume whose flags name another) held in memory, in
// two parts split at FAT byte 65,536, read and written through
// the FAT entry codec (storage/fat_codec.h). Every access is bounded by the bytes held: an entry
// that lies outside them reads as an end mark (status EndOfChain), so a chain walk stops there and
// a deleted entry whose start cluster lies beyond the FAT is rated as not restorable; such an
// entry cannot be written.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/fat_codec.h"

namespace disk {

using ClusterNumber = std::uint32_t;

enum class FatEntryStatus { Free, Used, EndOfChain };

struct FatEntry {
  std::uint32_t value = 0;  // 28 bits on FAT32 (the top four are not the entry's)
  FatEntryStatus status = FatEntryStatus::Free;
};

inline constexpr std::uint32_t fatPartSplit = 65536;

// The held bytes as plain pointers and sizes. A loop that stores through
// byte pointers keeps a view in registers, where a FatTable's members would be reloaded after
// every store (a byte store may alias them).
struct FatView {
  const std::uint8_t* part1 = nullptr;
  std::size_t part1Size = 0;
  const std::uint8_t* part2 = nullptr;
  std::size_t part2Size = 0;
  int fatType = 12;

  FatEntry get(std::uint32_t cluster) const;
  // Where entry c's bytes are held; null when they are not.
  const std::uint8_t* windowOf(std::uint32_t cluster) const;
};

struct FatTable {
  std::vector<std::uint8_t> part1;  // FAT bytes 0 to 65,535
  std::vector<std::uint8_t> part2;  // FAT bytes from 65,536 on; empty when there are none
  bool held = false;
  int fatType = 12;                 // 12, 16 or 32, set by the load
  // The most entries that name clusters: 65,536 on FAT12/16; on FAT32 the data clusters and
  // the two reserved entries, so that FAT bytes beyond the volume's clusters count for none.
  std::uint32_t entryLimit = 65536;

  FatView view() const { return {part1.data(), part1.size(), part2.data(), part2.size(), fatType}; }
  platform::FatCodec codec() const { return platform::FatCodec::ofType(fatType); }
  // Entry c of the held bytes, classified.
  FatEntry get(std::uint32_t cluster) const { return view().get(cluster); }
  // Stores v as entry c (12-bit: the neighbour's nibble stays; 32-bit: the top four bits stay);
  // false when c lies outside.
  bool set(std::uint32_t cluster, std::uint32_t value);
  // The number of entries the held bytes address (clusters 0 to count - 1).
  std::uint32_t entryCount() const;
  void release();

  // Bad and reserved marks count as Used and are followed like cluster numbers.
  static FatEntryStatus classify(platform::FatEntryKind kind) {
    if (kind == platform::FatEntryKind::Free) return FatEntryStatus::Free;
    return kind == platform::FatEntryKind::EndOfChain ? FatEntryStatus::EndOfChain : FatEntryStatus::Used;
  }
};

// Inline: the listing rates every deleted entry by its start cluster's entry.
inline const std::uint8_t* FatView::windowOf(std::uint32_t cluster) const {
  const platform::FatCodec codec = platform::FatCodec::ofType(fatType);
  std::uint64_t at = codec.byteOffset(cluster);
  const std::uint8_t* part = part1;
  std::size_t size = part1Size;
  // A 12-bit table lies in part1 only; a 16- or 32-bit entry never straddles the split.
  if (codec.width() != platform::FatWidth::Fat12 && at >= fatPartSplit) {
    at -= fatPartSplit;
    part = part2;
    size = part2Size;
  }
  return at + codec.windowBytes() <= size ? part + at : nullptr;
}

inline FatEntry FatView::get(std::uint32_t cluster) const {
  const platform::FatCodec codec = platform::FatCodec::ofType(fatType);
  const std::uint8_t* window = windowOf(cluster);
  if (!window) return {codec.endMark(), FatEntryStatus::EndOfChain};
  const std::uint32_t value = codec.decode(cluster, window);
  return {value, FatTable::classify(codec.kind(value))};
}

}  // namespace disk
