#include "disk/fat_table.h"

#include "disk/drive.h"

namespace disk {

namespace {

// The byte of FAT offset at, in part1 or part2; null when it is not held.
const std::uint8_t* byteAt(const FatTable& fat, std::uint32_t at) {
  if (at < fatPartSplit) return at < fat.part1.size() ? &fat.part1[at] : nullptr;
  std::uint32_t inPart2 = at - fatPartSplit;
  return inPart2 < fat.part2.size() ? &fat.part2[inPart2] : nullptr;
}

// The two bytes of the word at 'at'; both null unless both are held. A 12-bit FAT is addressed in
// part1 only; a 16-bit entry never straddles the split, as its offset is even.
bool wordAt(const FatTable& fat, std::uint32_t at, const std::uint8_t*& low, const std::uint8_t*& high) {
  if (fat.fatType == 12 && at + 1 >= fat.part1.size()) return false;
  low = byteAt(fat, at);
  high = byteAt(fat, at + 1);
  return low && high;
}

std::uint32_t offsetOf(int fatType, std::uint32_t cluster) {
  return fatType == 16 ? 2 * cluster : cluster * 3 / 2;
}

}  // namespace

bool FatTable::set(std::uint32_t cluster, std::uint16_t value) {
  const std::uint8_t* low = nullptr;
  const std::uint8_t* high = nullptr;
  if (!wordAt(*this, offsetOf(fatType, cluster), low, high)) return false;
  auto* lo = const_cast<std::uint8_t*>(low);
  auto* hi = const_cast<std::uint8_t*>(high);
  auto word = static_cast<std::uint16_t>(*lo | (*hi << 8));
  if (fatType == 16) {
    word = value;
  } else if (cluster & 1) {
    word = static_cast<std::uint16_t>((word & 0x000F) | ((value & 0x0FFF) << 4));
  } else {
    word = static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
  }
  *lo = static_cast<std::uint8_t>(word & 0xFF);
  *hi = static_cast<std::uint8_t>(word >> 8);
  return true;
}

std::uint32_t FatTable::entryCount() const {
  if (fatType == 12) {
    // Entry c needs the bytes at 3c/2 and 3c/2 + 1.
    auto count = static_cast<std::uint32_t>(part1.size() * 2 / 3 + 1);
    while (count > 0 && (count - 1) * 3 / 2 + 1 >= part1.size()) --count;
    return count > 65536 ? 65536 : count;
  }
  auto bytes = static_cast<std::uint32_t>(part1.size() + part2.size());
  return bytes / 2 > 65536 ? 65536 : bytes / 2;
}

void FatTable::release() {
  part1 = {};
  part2 = {};
  held = false;
}

}  // namespace disk

// ---- loading FAT copy 1 (Drive steps) ----

namespace disk {

// Reads the FAT copy starting at firstSector into the held parts. Fails when part1 cannot be read
// or its first word is 0 (a valid FAT begins with the media descriptor and FFh fill), and when
// part2 cannot be read: an unread part would otherwise be taken for free clusters.
bool Drive::readFatCopy(std::uint32_t firstSector) {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  c.fat.part1[0] = 0;
  c.fat.part1[1] = 0;
  bool ok = readSectors(firstSector, g.fatPart1Sectors, c.fat.part1);
  if (!ok || (c.fat.part1[0] == 0 && c.fat.part1[1] == 0)) return false;
  if (g.fatPart2Sectors != 0 && !readSectors(firstSector + g.fatPart1Sectors, g.fatPart2Sectors, c.fat.part2))
    return false;
  return true;
}

void Drive::loadFat() {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  c.fat.release();
  c.fat.fatType = g.fatType;
  if (!obtainBuffer(c.fat.part1, std::uint32_t{g.fatPart1Sectors} * g.bytesPerSector)) {
    c.failed = true;
    return;
  }
  c.fat.held = true;
  if (g.fatPart2Sectors != 0 && !obtainBuffer(c.fat.part2, std::uint32_t{g.fatPart2Sectors} * g.bytesPerSector)) {
    c.failed = true;
    return;
  }
  if (!readFatCopy(g.reservedSectors)) c.failed = true;
}

void Drive::reloadFat() {
  if (!context_.fat.held || !readFatCopy(context_.geometry.reservedSectors)) context_.failed = true;
}

}  // namespace disk
