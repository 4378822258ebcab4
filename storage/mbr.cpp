#include "storage/mbr.h"

#include <array>
#include <set>

#include "storage/fat_layout.h"
#include "platform/little_endian.h"

namespace platform {

namespace {

// Named offsets of the MBR and of one of its 16-byte partition entries.
constexpr std::size_t mbrTableOffset = 446;
constexpr std::size_t mbrSignatureOffset = 510;
constexpr std::size_t entrySize = 16;
constexpr std::size_t entryBootFlag = 0;
constexpr std::size_t entryType = 4;
constexpr std::size_t entryFirstLba = 8;
constexpr std::size_t entrySectorCount = 12;
constexpr int maxLogicalDrives = 256;

bool hasSignature(std::span<const std::uint8_t> s) {
  return s.size() >= mbrSectorSize && s[mbrSignatureOffset] == 0x55 && s[mbrSignatureOffset + 1] == 0xAA;
}

struct RawEntry {
  std::uint8_t bootFlag;
  std::uint8_t type;
  std::uint32_t firstLba;
  std::uint32_t count;
};

RawEntry entryAt(std::span<const std::uint8_t> sector, int index) {
  std::size_t at = mbrTableOffset + static_cast<std::size_t>(index) * entrySize;
  return {sector[at + entryBootFlag], sector[at + entryType], load32(sector, at + entryFirstLba),
          load32(sector, at + entrySectorCount)};
}

bool plausible(const RawEntry& e) { return e.bootFlag == 0x00 || e.bootFlag == 0x80; }

}  // namespace

bool isFatPartitionType(std::uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

bool isExtendedPartitionType(std::uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

bool looksLikeFatBootSector(std::span<const std::uint8_t> s) {
  if (s.size() < 32) return false;
  std::uint16_t bytesPerSector = load16(s, bootsector::bytesPerSector);
  std::uint8_t sectorsPerCluster = s[bootsector::sectorsPerCluster];
  std::uint16_t reserved = load16(s, bootsector::reservedSectors);
  std::uint8_t fats = s[bootsector::fatCount];
  return isPowerOfTwo(bytesPerSector) && bytesPerSector >= 128 && bytesPerSector <= 8192 &&
         isPowerOfTwo(sectorsPerCluster) && reserved != 0 && fats != 0;
}

std::vector<Partition> readPartitionTable(BlockDevice& device) {
  std::vector<Partition> result;
  std::array<std::uint8_t, mbrSectorSize> sector{};
  if (!device.read(0, sector) || !hasSignature(sector) || looksLikeFatBootSector(sector)) return result;

  std::array<RawEntry, 4> primary{};
  for (int i = 0; i < 4; ++i) {
    primary[i] = entryAt(sector, i);
    if (!plausible(primary[i])) return result;
  }
  const RawEntry* extended = nullptr;
  for (int i = 0; i < 4; ++i) {
    const RawEntry& e = primary[i];
    if (e.type == 0 || e.count == 0) continue;
    if (isExtendedPartitionType(e.type)) {
      if (!extended) extended = &primary[i];
      continue;
    }
    result.push_back({i + 1, e.type, e.firstLba, e.count});
  }
  if (!extended) return result;

  // Each EBR as Linux reads it: its logical drives are the non-empty, non-extended entries of
  // any slot (in slot order, relative to this EBR), numbered on from 5; the first extended entry
  // links to the next EBR (relative to the extended partition's start). The third and fourth
  // slots often hold garbage: an entry there counts only when it lies inside this EBR's extent.
  const std::uint64_t base = extended->firstLba;
  std::uint64_t ebr = base;
  std::uint64_t extent = extended->count;
  std::set<std::uint64_t> seen;
  int number = 5;
  for (int link = 0; link < maxLogicalDrives; ++link) {
    if (!seen.insert(ebr).second) break;
    if (!device.read(ebr * mbrSectorSize, sector) || !hasSignature(sector)) break;
    const RawEntry* next = nullptr;
    std::array<RawEntry, 4> slots{};
    for (int i = 0; i < 4; ++i) slots[i] = entryAt(sector, i);
    for (int i = 0; i < 4; ++i) {
      const RawEntry& e = slots[i];
      if (e.count == 0) continue;
      if (isExtendedPartitionType(e.type)) {
        if (!next) next = &slots[i];
        continue;
      }
      if (i >= 2 && std::uint64_t{e.firstLba} + e.count > extent) continue;
      result.push_back({number++, e.type, ebr + e.firstLba, e.count});
      if (number - 5 >= maxLogicalDrives) return result;
    }
    if (!next) break;
    ebr = base + next->firstLba;
    extent = next->count;
  }
  return result;
}

}  // namespace platform
