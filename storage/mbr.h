#pragma once
// The MBR partition table of a whole-disk image or device, numbered as Linux numbers it:
// 1 to 4 the primary entries, 5 on the logical drives of the extended partition in chain order,
// whichever slot of an extended boot record holds a logical drive or the link to the next one.

#include <cstdint>
#include <span>
#include <vector>

#include "storage/block_device.h"

namespace platform {

inline constexpr std::uint32_t mbrSectorSize = 512;

struct Partition {
  int number = 0;               // 1-4 primary, 5 on logical
  std::uint8_t type = 0;        // system id
  std::uint64_t firstSector = 0;  // absolute, in 512-byte sectors
  std::uint64_t sectorCount = 0;
};

// True for the FAT system ids: 01h, 04h, 06h, 0Eh (FAT12/FAT16) and 0Bh, 0Ch (FAT32).
bool isFatPartitionType(std::uint8_t type);
bool isExtendedPartitionType(std::uint8_t type);

// True when sector 0 carries a plausible FAT boot sector (BPB): a power-of-two bytes per sector
// from 128 to 8,192, a power-of-two sectors per cluster, reserved sectors and FAT copies not 0.
// Checked before the partition table, since a floppy's boot sector also ends in 55h AAh.
bool looksLikeFatBootSector(std::span<const std::uint8_t> sector0);

// The partitions of the disk whose sector 0 is sector0, or an empty list when sector 0 is no
// partition table (no 55h AAh signature, a FAT boot sector, or a broken table). Logical drives
// are read through device; the extended chain is followed at most 256 links and never into a
// loop. Empty entries and the extended containers themselves are not listed.
std::vector<Partition> readPartitionTable(BlockDevice& device);

}  // namespace platform
