// Undelete in place and block reading.

#include "disk/entry_restore.h"

#include <algorithm>
#include <vector>

#include "disk/drive.h"
#include "platform/critical_section.h"
#include "platform/little_endian.h"
#include "platform/transaction.h"

namespace disk {

namespace {

using platform::load16;
using platform::load32;

std::uint32_t totalSectorsOf(const DriveGeometry& g) {
  return g.totalSectors16 != 0 ? g.totalSectors16 : g.totalSectors32;
}

// The first free cluster above current, or 0 when there is none up to last.
std::uint32_t nextFreeAbove(const FatTable& fat, std::uint32_t current, std::uint32_t last) {
  for (std::uint32_t c = current + 1; c <= last; ++c)
    if (fat.get(c).status == FatEntryStatus::Free) return c;
  return 0;
}

// Reads the FAT copy at firstSector into the held table; part1's first word 0 means unreadable.
bool readFatCopyAt(Drive& disk, std::uint32_t firstSector) {
  FatTable& fat = disk.context().fat;
  const DriveGeometry& g = disk.context().geometry;
  fat.part1[0] = fat.part1[1] = 0;
  if (!disk.readSectors(firstSector, g.fatPart1Sectors, fat.part1)) return false;
  if (fat.part1[0] == 0 && fat.part1[1] == 0) return false;
  return g.fatPart2Sectors == 0 || disk.readSectors(firstSector + g.fatPart1Sectors, g.fatPart2Sectors, fat.part2);
}

// The cluster after current in the entry's data: the chain's next link in a live listing, the
// next free cluster above in a deleted one. 0 when there is none within last.
std::uint32_t nextDataCluster(const DriveContext& c, std::uint32_t current, std::uint32_t last) {
  if (c.mode == 0) return nextFreeAbove(c.fat, current, last);
  FatEntry e = c.fat.get(current);
  if (e.status != FatEntryStatus::Used || e.value < 2 || e.value > last) return 0;
  return e.value;
}

bool writeFatCopyAt(Drive& disk, std::uint32_t firstSector) {
  const FatTable& fat = disk.context().fat;
  const DriveGeometry& g = disk.context().geometry;
  if (!disk.writeSectors(firstSector, g.fatPart1Sectors, fat.part1)) return false;
  return g.fatPart2Sectors == 0 || disk.writeSectors(firstSector + g.fatPart1Sectors, g.fatPart2Sectors, fat.part2);
}

// Gives the entry in the chunk its chain in every FAT copy, copy by copy.
bool rebuildChain(Drive& disk, std::span<const std::uint8_t> entry) {
  const DriveGeometry& g = disk.context().geometry;
  FatTable& fat = disk.context().fat;
  std::uint32_t start = load16(entry, direntry::startCluster);
  std::uint32_t size = load32(entry, direntry::fileSize);
  std::uint32_t clusterBytes = g.clusterBytes();
  std::uint32_t n = (entry[direntry::attribute] & direntry::directory) ? 1 : size / clusterBytes + (size % clusterBytes != 0);
  if (n == 0) return true;
  if (!fat.held) return false;
  std::uint32_t last = lastUsableCluster(g, fat);
  // Cluster 0 and 1 are the FAT's own header, and a cluster past the volume holds nothing.
  if (start < 2 || start > last) return false;
  for (std::uint32_t k = 0; k < g.fatCount; ++k) {
    std::uint32_t first = g.reservedSectors + k * std::uint32_t{g.sectorsPerFat};
    if (!readFatCopyAt(disk, first)) return false;
    if (!buildChain(fat, last, start, n)) return false;
    if (!writeFatCopyAt(disk, first)) return false;
    if (!disk.drives().resetDisk()) return false;
  }
  return true;
}

}  // namespace

std::uint32_t lastUsableCluster(const DriveGeometry& g, const FatTable& fat) {
  std::uint32_t total = totalSectorsOf(g);
  std::uint32_t dataClusters =
      total > g.firstDataSector && g.sectorsPerCluster != 0 ? (total - g.firstDataSector) / g.sectorsPerCluster : 0;
  std::uint32_t last = dataClusters + 1;
  std::uint32_t entries = fat.entryCount();
  if (entries == 0) return 1;
  last = std::min(last, entries - 1);
  // The bad mark and the end marks above it are never cluster numbers.
  last = std::min<std::uint32_t>(last, fat.codec().badMark() - 1);
  return std::max<std::uint32_t>(last, 1);
}

bool buildChain(FatTable& fat, std::uint32_t lastCluster, std::uint32_t start, std::uint32_t n) {
  std::uint32_t current = start;
  for (std::uint32_t count = 1; count < n; ++count) {
    std::uint32_t next = nextFreeAbove(fat, current, lastCluster);
    if (next == 0 || !fat.set(current, static_cast<std::uint16_t>(next))) return false;
    current = next;
  }
  return fat.set(current, static_cast<std::uint16_t>(fat.codec().endMark()));
}

BlockPlace blockPlace(std::uint32_t blockNumber, std::uint32_t length, std::uint32_t clusterBytes) {
  std::uint64_t p = std::uint64_t{blockNumber} * length;
  std::uint64_t r = p % clusterBytes;
  return {static_cast<std::uint32_t>((p + clusterBytes - 1) / clusterBytes),
          static_cast<std::uint32_t>(r != 0 ? r - length : clusterBytes - length)};
}

void restoreDeletedEntry(Drive& disk, const std::uint8_t& letter, const std::int32_t& chunkSector,
                         const std::int32_t& offset, std::int32_t& status) {
  // A SIGTERM or SIGHUP meanwhile ends the program only after every FAT copy and the entry.
  platform::CriticalSection writing;
  DriveContext& c = disk.context();
  status = -1;
  if (c.state != DriveState::EntriesListed) return;
  c.failed = false;
  if (letter < 'A' || letter > 'Z') return;
  const DriveGeometry& g = c.geometry;
  std::vector<std::uint8_t> chunk;
  if (!Drive::obtainBuffer(chunk, g.clusterBytes())) return;
  auto sector = static_cast<std::uint32_t>(chunkSector);
  if (!disk.readSectors(sector, g.sectorsPerCluster, chunk)) return;
  std::uint32_t at = static_cast<std::uint16_t>(offset);
  if (at % direntry::size != 0 || at + direntry::size > chunk.size()) return;
  auto entry = std::span<std::uint8_t>(chunk).subspan(at, direntry::size);
  // Every FAT copy and the entry in one transaction: a failure anywhere leaves the volume as it
  // was, and the FAT held goes back to the copy 1 it holds again.
  FatTable before = c.fat;
  bool restored;
  {
    platform::Transaction transaction(disk.drives());
    restored = rebuildChain(disk, entry);
    if (restored) {
      entry[0] = letter;
      restored = disk.writeSectors(sector, g.sectorsPerCluster, chunk) && disk.drives().resetDisk() &&
                 transaction.commit();
    }
  }
  if (!restored) {
    if (disk.drives().journal()) c.fat = std::move(before);
    c.failed = true;
    return;
  }
  c.state = DriveState::EntryRestored;
  status = 0;
}

void readEntryBlock(Drive& disk, std::int32_t& cluster, std::span<std::uint8_t> buffer,
                    std::int32_t& blockNumber, const std::int32_t& blockLength) {
  DriveContext& c = disk.context();
  const DriveGeometry& g = c.geometry;
  auto fail = [&] {
    c.failed = true;
    blockNumber = -1;
  };
  c.failed = false;
  std::uint32_t clusterBytes = g.clusterBytes();
  if (c.state != DriveState::EntriesListed) return fail();
  // A block never spans two clusters and never leaves the caller's buffer.
  if (blockNumber < 1 || blockLength < 1 || static_cast<std::uint32_t>(blockLength) > clusterBytes ||
      clusterBytes % static_cast<std::uint32_t>(blockLength) != 0 ||
      buffer.size() < static_cast<std::size_t>(blockLength))
    return fail();
  BlockPlace place = blockPlace(static_cast<std::uint32_t>(blockNumber), static_cast<std::uint32_t>(blockLength),
                                clusterBytes);
  std::vector<std::uint8_t> data;
  if (!Drive::obtainBuffer(data, clusterBytes)) return fail();
  disk.reloadFat();
  if (c.failed) return fail();

  // locateBlockCluster: bounded by the clusters the volume has, so a looping chain ends.
  std::uint32_t last = lastUsableCluster(g, c.fat);
  auto current = static_cast<std::uint32_t>(cluster);
  if (current < 2 || current > last || place.clusterIndex > last - 1) return fail();
  for (std::uint32_t i = 1; i < place.clusterIndex; ++i) {
    current = nextDataCluster(c, current, last);
    if (current == 0) return fail();
  }
  // An unreadable cluster is a failure, not stale bytes shown as the entry's data.
  if (!disk.readSectors(g.firstSectorOf(current), g.sectorsPerCluster, data)) return fail();
  std::copy_n(data.begin() + place.offset, blockLength, buffer.begin());
  cluster = static_cast<std::int32_t>(current);
}

std::uint32_t countEntryClusters(Drive& disk, std::int32_t startCluster, std::uint32_t limit) {
  DriveContext& c = disk.context();
  if (c.state != DriveState::EntriesListed || limit == 0) return 0;
  disk.reloadFat();
  if (c.failed) return 0;
  const std::uint32_t last = lastUsableCluster(c.geometry, c.fat);
  auto current = static_cast<std::uint32_t>(startCluster);
  if (current < 2 || current > last) return 0;
  // A volume has no more than last - 1 data clusters: a looping chain ends there.
  limit = std::min(limit, last - 1);
  std::uint32_t count = 1;
  while (count < limit && (current = nextDataCluster(c, current, last)) != 0) ++count;
  return count;
}

}  // namespace disk
