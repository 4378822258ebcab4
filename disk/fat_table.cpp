#include "disk/fat_table.h"

#include "disk/drive.h"

namespace disk {

bool FatTable::set(std::uint32_t cluster, std::uint32_t value) {
  // The held bytes are this table's own; the view only finds them.
  auto* window = const_cast<std::uint8_t*>(view().windowOf(cluster));
  if (!window) return false;
  codec().encode(cluster, value, window);
  return true;
}

std::uint32_t FatTable::entryCount() const {
  const platform::FatCodec c = codec();
  const std::uint64_t count = c.entriesIn(c.width() == platform::FatWidth::Fat12 ? part1.size() : part1.size() + part2.size());
  return count > entryLimit ? entryLimit : static_cast<std::uint32_t>(count);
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
  c.fat.entryLimit = g.fatType == 32 ? g.dataClusters + 2 : 65536;
  if (g.fatBytes > maxHeldFatBytes) {
    c.refusal = OpenRefusal::FatTooLarge;
    c.failed = true;
    return;
  }
  if (!obtainFatBuffer(c.fat.part1, g.fatPart1Sectors * g.bytesPerSector)) {
    c.failed = true;
    return;
  }
  c.fat.held = true;
  if (g.fatPart2Sectors != 0 && !obtainFatBuffer(c.fat.part2, g.fatPart2Sectors * g.bytesPerSector)) {
    c.failed = true;
    return;
  }
  if (!readFatCopy(g.fatCopySector(g.activeFat))) c.failed = true;
}

void Drive::reloadFat() {
  const DriveGeometry& g = context_.geometry;
  if (!context_.fat.held || !readFatCopy(g.fatCopySector(g.activeFat))) context_.failed = true;
}

}  // namespace disk
