#include "disk/directory_walk.h"

#include <algorithm>

#include "disk/drive_context.h"

namespace disk {

namespace {

std::uint16_t load16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t load32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(load16(b, at)) | (static_cast<std::uint32_t>(load16(b, at + 2)) << 16);
}

bool isLiveSubdirectory(std::span<const std::uint8_t> e) {
  return (e[direntry::attribute] & direntry::directory) != 0 && e[0] != direntry::deletedMark &&
         e[0] != direntry::dotMark && load32(e, direntry::fileSize) == 0 &&
         load16(e, direntry::startCluster) != 0;
}

}  // namespace

std::size_t displayName(std::span<const std::uint8_t> entry, bool deletedForm, std::span<std::uint8_t, 12> out) {
  // Branch-free: every byte is stored, and the length only moves past the ones that count
  // (this runs for every entry listed).
  std::size_t length = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    if (i == 8) out[length++] = '.';
    std::uint8_t b = entry[direntry::name + i];
    if (i == 0 && deletedForm) b = '?';
    out[length] = b;
    length += b > 0x20;
  }
  length -= out[length - 1] == '.';
  return length;
}

std::int32_t packedDate(std::uint16_t d) {
  return 19800000 + 10000 * (d >> 9) + 100 * ((d >> 5) & 0x0F) + (d & 0x1F);
}

std::int32_t packedTime(std::uint16_t t) {
  return 10000 * (t >> 11) + 100 * ((t >> 5) & 0x3F) + (t & 0x1F);
}

struct DiskAccess::TreeOutput {
  std::span<platform::FixedText<50>> paths;
  std::span<std::int32_t> sectors;
};

struct DiskAccess::EntryOutput {
  std::span<platform::FixedText<12>> names;
  std::span<platform::FixedText<6>> attributes;
  std::span<std::int32_t> dates, times, sizes, startClusters, startSectors, chunkSectors, offsets, startStates;
};

// The number of chunks of the directory whose first chunk is at sector: the root region's own
// count, or the number of distinct clusters of the chain, which stops short of a loop (Brent's
// cycle search on the FAT in memory), so a looping chain is read once round and no entry twice.
std::uint32_t DiskAccess::chunkLimit(std::uint32_t sector) const {
  const DriveGeometry& g = context_.geometry;
  if (sector < g.firstDataSector) return (g.firstDataSector - sector + g.sectorsPerCluster - 1) / g.sectorsPerCluster;
  auto next = [this](std::uint32_t& cluster) {
    FatEntry e = getFatEntry(cluster);
    if (e.status != FatEntryStatus::Used || e.value < 2) return false;
    cluster = e.value;
    return true;
  };
  std::uint32_t start = (sector - g.firstDataSector) / g.sectorsPerCluster + 2;
  std::uint32_t bound = context_.fat.entryCount() + 1;
  std::uint32_t cluster = start;
  std::uint32_t length = 1;
  while (length <= bound) {
    if (!next(cluster)) return length;
    ++length;
  }
  // Longer than the FAT: the chain loops. Cycle length lambda, then the lead-in mu.
  std::uint32_t power = 1, lambda = 1;
  std::uint32_t tortoise = start, hare = start;
  next(hare);
  while (tortoise != hare) {
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    next(hare);
    ++lambda;
  }
  tortoise = hare = start;
  for (std::uint32_t i = 0; i < lambda; ++i) next(hare);
  std::uint32_t mu = 0;
  while (tortoise != hare) {
    next(tortoise);
    next(hare);
    ++mu;
  }
  return mu + lambda;
}

// Reads the chunk at sector. One that starts in the root region stops at its end: only the
// root's sectors are read and the entry position after them marks the end of the directory.
bool DiskAccess::readChunk(std::uint32_t sector, std::span<std::uint8_t> buffer) {
  const DriveGeometry& g = context_.geometry;
  std::uint32_t count = g.sectorsPerCluster;
  bool cut = sector < g.firstDataSector && sector + count > g.firstDataSector;
  if (cut) count = g.firstDataSector - sector;
  if (!readSectors(sector, count, buffer)) return false;
  if (cut) buffer[count * g.bytesPerSector] = direntry::endOfDirectory;
  return true;
}

// Moves the level's slot to the directory's next chunk and reads it; false when there is none
// or it cannot be read (the directory then ends).
bool DiskAccess::nextDirectoryChunk(int level, std::span<std::uint8_t> buffer) {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  std::uint32_t sector = c.sectorStack[level];
  std::uint32_t next;
  if (sector < g.firstDataSector) {
    next = sector + g.sectorsPerCluster;
    if (next >= g.firstDataSector) return false;
  } else {
    std::uint32_t cluster = (sector - g.firstDataSector) / g.sectorsPerCluster + 2;
    FatEntry entry = getFatEntry(cluster);
    // Clusters 0 and 1 hold no data: a link to them ends the chain like a free entry.
    if (entry.status != FatEntryStatus::Used || entry.value < 2) return false;
    next = g.firstSectorOf(entry.value);
  }
  c.sectorStack[level] = next;
  return readChunk(next, buffer);
}

void DiskAccess::emitTreeEntry(int level, TreeOutput& out) {
  DriveContext& c = context_;
  if (c.listed >= out.paths.size() || c.listed >= out.sectors.size()) return;
  platform::FixedText<50>& path = out.paths[c.listed];
  std::size_t length = c.pathLength > 0 ? c.pathLength - 1 : 0;  // without the final backslash
  path.assign(std::span<const std::uint8_t>(c.directoryPath.data(), std::min<std::size_t>(length, 50)));
  out.sectors[c.listed] = static_cast<std::int32_t>(c.sectorStack[level]);
  ++c.listed;
  --c.remaining;
}

void DiskAccess::walkDirectoryTree(int level, TreeOutput& out) {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  std::uint32_t clusterBytes = g.clusterBytes();
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, clusterBytes)) {
    c.failed = true;
    return;
  }
  std::span<std::uint8_t> chunk(buffer.get(), clusterBytes);
  if (!readChunk(c.sectorStack[level], chunk)) {
    c.failed = true;
    return;
  }
  std::uint32_t clusterLimit = c.fat.entryCount();
  std::uint32_t chunkCount = chunkLimit(c.sectorStack[level]);
  for (std::uint32_t chunks = 1; chunks <= chunkCount; ++chunks) {
    for (std::uint32_t offset = 0; offset + direntry::size <= clusterBytes; offset += direntry::size) {
      std::span<const std::uint8_t> e(chunk.data() + offset, direntry::size);
      if (e[0] == direntry::endOfDirectory) return;
      if (!isLiveSubdirectory(e)) continue;

      std::uint16_t cluster = load16(e, direntry::startCluster);
      std::uint32_t first = g.firstSectorOf(cluster);
      std::uint8_t name[12];
      std::size_t nameLength = displayName(e, false, name);
      bool tooDeep = level + 1 >= sectorStackSlots;
      bool outsideFat = cluster < 2 || cluster >= clusterLimit;
      bool tooLong = c.pathLength + nameLength + 1 > directoryPathBytes - 1;
      bool backToAncestor =
          std::find(c.levelFirstSector.begin(), c.levelFirstSector.begin() + level + 1, first) !=
          c.levelFirstSector.begin() + level + 1;
      if (tooDeep || outsideFat || tooLong || backToAncestor || nameLength == 0) continue;

      std::size_t parentLength = c.pathLength;
      std::copy_n(name, nameLength, c.directoryPath.begin() + c.pathLength);
      c.pathLength += nameLength;
      c.directoryPath[c.pathLength++] = '\\';
      c.directoryPath[c.pathLength] = 0;
      c.sectorStack[level + 1] = first;
      c.levelFirstSector[level + 1] = first;
      emitTreeEntry(level + 1, out);
      if (c.remaining == 0) return;
      walkDirectoryTree(level + 1, out);
      if (c.failed || c.remaining == 0) return;
      c.pathLength = parentLength;
      c.directoryPath[c.pathLength] = 0;
    }
    if (chunks == chunkCount || !nextDirectoryChunk(level, chunk)) return;
  }
}

void DiskAccess::openDriveAndScanTree(const std::uint8_t& letter, std::span<platform::FixedText<50>> paths,
                                      std::span<std::int32_t> sectors, std::int32_t& count) {
  DriveContext& c = context_;
  c.listed = 0;
  c.failed = false;
  auto fail = [&] {
    closeDrive();
    count = -1;
  };
  if (c.state != DriveState::Closed) return fail();
  selectDrive(letter);
  c.directoryPath.fill(0);
  c.directoryPath[0] = c.driveLetter;
  c.directoryPath[1] = ':';
  c.directoryPath[2] = '\\';
  c.pathLength = 3;
  std::size_t capacity = std::min({static_cast<std::size_t>(count & 0xFFFF), paths.size(), sectors.size()});
  c.remaining = static_cast<std::uint16_t>(capacity);
  TreeOutput out{paths.first(capacity), sectors.first(capacity)};

  readBootSector();
  if (c.failed) return fail();
  c.sectorStack[0] = c.geometry.firstRootSector;
  c.levelFirstSector[0] = c.geometry.firstRootSector;
  // The root is listed before the FAT is loaded (and kept when the load fails), if there is room.
  if (c.remaining > 0) emitTreeEntry(0, out);
  decideFatType();
  loadFat();
  if (c.failed) return fail();
  if (c.remaining > 0) walkDirectoryTree(0, out);
  if (c.failed) return fail();
  c.state = DriveState::TreeScanned;
  count = c.listed;
}

void DiskAccess::openDriveAndScanTree(const std::uint8_t& letter, DirectoryTree& tree, std::int32_t& count) {
  openDriveAndScanTree(letter, tree.paths, tree.sectors, count);
}

void DiskAccess::emitDirectoryEntry(std::span<const std::uint8_t> e, std::uint32_t chunkSector,
                                    std::uint32_t offset, EntryOutput& out) {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  std::size_t k = c.listed;
  bool deleted = c.mode == 0;

  std::uint8_t name[12];
  std::size_t nameLength = displayName(e, deleted, name);
  out.names[k].assign(std::span<const std::uint8_t>(name, nameLength));

  static constexpr std::uint8_t bits[6] = {direntry::archive, direntry::directory, direntry::volumeLabel,
                                           direntry::system,  direntry::hidden,    direntry::readOnly};
  static constexpr std::uint8_t letters[6] = {'A', 'D', 'V', 'S', 'H', 'R'};
  for (int i = 0; i < 6; ++i) out.attributes[k][i] = (e[direntry::attribute] & bits[i]) ? letters[i] : '-';

  std::uint16_t cluster = load16(e, direntry::startCluster);
  out.dates[k] = packedDate(load16(e, direntry::date));
  out.times[k] = packedTime(load16(e, direntry::time));
  out.sizes[k] = static_cast<std::int32_t>(load32(e, direntry::fileSize));
  out.startClusters[k] = cluster;
  out.startSectors[k] = static_cast<std::int32_t>(g.firstSectorOf(cluster));
  out.chunkSectors[k] = static_cast<std::int32_t>(chunkSector);
  out.offsets[k] = static_cast<std::int32_t>(offset);
  out.startStates[k] = !deleted ? 1 : getFatEntry(cluster).status == FatEntryStatus::Free ? 0 : -1;
  ++c.listed;
  --c.remaining;
}

void DiskAccess::listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                                      std::int32_t& count, std::span<platform::FixedText<12>> names,
                                      std::span<platform::FixedText<6>> attributes,
                                      std::span<std::int32_t> dates, std::span<std::int32_t> times,
                                      std::span<std::int32_t> sizes, std::span<std::int32_t> startClusters,
                                      std::span<std::int32_t> startSectors, std::span<std::int32_t> chunkSectors,
                                      std::span<std::int32_t> offsets, std::span<std::int32_t> startStates) {
  DriveContext& c = context_;
  auto fail = [&] {
    closeDrive();
    count = -1;
  };
  if (c.state == DriveState::Closed) return fail();
  c.listed = 0;
  c.failed = false;
  c.mode = static_cast<std::uint8_t>(mode & 0xFF);
  c.sectorStack[0] = static_cast<std::uint32_t>(firstSector);
  c.levelFirstSector[0] = static_cast<std::uint32_t>(firstSector);
  std::size_t capacity = std::min({static_cast<std::size_t>(count & 0xFFFF), names.size(), attributes.size(),
                                   dates.size(), times.size(), sizes.size(), startClusters.size(),
                                   startSectors.size(), chunkSectors.size(), offsets.size(), startStates.size()});
  c.remaining = static_cast<std::uint16_t>(capacity);
  EntryOutput out{names, attributes, dates, times, sizes, startClusters, startSectors, chunkSectors, offsets, startStates};

  std::uint32_t clusterBytes = c.geometry.clusterBytes();
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, clusterBytes)) return fail();
  std::span<std::uint8_t> chunk(buffer.get(), clusterBytes);
  if (!readChunk(c.sectorStack[0], chunk)) return fail();
  bool deleted = c.mode == 0;
  bool done = c.remaining == 0;
  std::uint32_t chunkCount = chunkLimit(c.sectorStack[0]);
  for (std::uint32_t chunks = 1; !done && chunks <= chunkCount; ++chunks) {
    for (std::uint32_t offset = 0; offset + direntry::size <= clusterBytes; offset += direntry::size) {
      std::span<const std::uint8_t> e(chunk.data() + offset, direntry::size);
      if (e[0] == direntry::endOfDirectory) {
        done = true;
        break;
      }
      bool selected = load16(e, direntry::startCluster) != 0 &&
                      (deleted ? e[0] == direntry::deletedMark
                               : e[0] != direntry::deletedMark && e[0] != direntry::dotMark);
      if (!selected) continue;
      emitDirectoryEntry(e, c.sectorStack[0], offset, out);
      if (c.remaining == 0) {
        done = true;
        break;
      }
    }
    if (!done && (chunks == chunkCount || !nextDirectoryChunk(0, chunk))) done = true;
  }
  c.state = DriveState::EntriesListed;
  count = c.listed;
}

void DiskAccess::listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                                      std::int32_t& count, EntryLists& l) {
  listDirectoryEntries(mode, firstSector, count, l.names, l.attributes, l.dates, l.times, l.sizes,
                       l.startClusters, l.startSectors, l.chunkSectors, l.offsets, l.startStates);
}

}  // namespace disk
