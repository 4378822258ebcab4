/*
 * Fills in the geometry of a FAT12, FAT16 or FAT32 volume from its boot sector, moves sectors for
 * the disk layer, and reports the drive's facts and labels. selectDrive has to come first, because
 * sector requests go to the drive number it sets. readBootSector then fills context_.geometry, and
 * decideFatType settles the FAT type from the cluster count found there. The sector transfers take
 * their request form and byte sizes from that geometry. closeDrive drops the held FAT and the
 * claims and sets the state that the reporting operations test.
 */
#include "disk/drive.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "storage/fat_volume.h"
#include "platform/little_endian.h"

namespace disk {

namespace {

using platform::load16;
using platform::load32;

// The limits of the data model: a sector fits the 8,192-byte boot buffer, a cluster is walked
// with 16-bit offsets, and a FAT of no sectors has no first word to check.
bool usableGeometry(const DriveGeometry& g) {
  // The lower bound guarantees at least one directory entry per sector. With 512-byte sectors, 64
  // sectors per cluster give 32,768 bytes and pass; 128 give 65,536 and are refused.
  return platform::isPowerOfTwo(g.bytesPerSector) && g.bytesPerSector >= direntry::size &&
         g.bytesPerSector <= bootBufferBytes && g.sectorsPerCluster != 0 &&
         g.clusterBytes() <= maxClusterBytes && g.sectorsPerFat != 0;
}

// Maps the pages of a large fresh buffer in one call: a table of megabytes otherwise takes a
// fault a page when it is first written, the larger part of reading a card's FAT.
void populate(std::uint8_t* at, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // The start is rounded up and the end down to page boundaries, so only pages lying wholly inside
  // the buffer are touched and neighbouring memory is left alone.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page * page;
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(at) + bytes) / page * page;
  // Sixteen pages or fewer are not worth the call. The result is ignored because this only saves
  // time: pages not mapped here are mapped when first written.
  if (to > from + 16 * page) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)bytes;
#endif
}

}  // namespace

bool Drive::obtainBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t bytes) {
  // The division rounds down, so 1,048,575 bytes still pass and 1,048,576 (65,536 paragraphs) are
  // refused.
  if (bytes / 16 > 0xFFFF) return false;
  try {
    buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Drive::obtainBuffer(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t bytes) {
  if (bytes / 16 > 0xFFFF) return false;
  // The old buffer is released even when the allocation fails; the pointer is then null. The bytes
  // are uninitialised, so a caller must fill them before looking at them.
  buffer.reset(new (std::nothrow) std::uint8_t[bytes]);
  return buffer != nullptr;
}

bool Drive::obtainFatBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t bytes) {
  if (bytes > maxHeldFatBytes) return false;
  try {
    // Clearing first spares reserve from copying old contents. The pages must be mapped between
    // reserve and assign: assign then writes into the reserved memory without allocating again.
    buffer.clear();
    buffer.reserve(bytes);
    populate(buffer.data(), bytes);
    buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Drive::selectDrive(std::uint8_t letter) {
  std::uint8_t l = letter;
  // Lower case becomes upper case: 'c' (63h) becomes 43h, which gives drive number 2 below.
  if (l >= 0x61) l = static_cast<std::uint8_t>(l - 0x20);
  context_.driveLetter = l;
  context_.backup.backupFileName[backupNameLetterAt1] = l;
  context_.backup.backupFileName[backupNameLetterAt2] = l;
  context_.driveNumber = static_cast<std::uint8_t>(l - 0x41);
}

// The values are gathered in a local geometry and stored only at the end, so a failed read leaves
// the context's previous geometry in place. failed is only set here, never cleared.
void Drive::readBootSector() {
  DriveContext& c = context_;
  c.refusal = OpenRefusal::None;
  std::vector<std::uint8_t> buffer;
  // The sector size is unknown until the sector has been read, so the buffer takes the largest one
  // allowed.
  if (!obtainBuffer(buffer, bootBufferBytes)) {
    c.failed = true;
    return;
  }
  platform::DosVersion version = drives_.dosVersion();
  c.dosMajor = version.major;
  c.dosMinor = version.minor;
  DriveGeometry g;
  // A read counts only when the transfer works and the sector carries a bytes-per-sector value.
  auto attempt = [&](platform::SectorForm form) {
    // Zeroing the field keeps bytes left by an earlier attempt, or a transfer that delivered
    // nothing, from passing as a boot sector.
    buffer[bootsector::bytesPerSector] = 0;
    buffer[bootsector::bytesPerSector + 1] = 0;
    bool ok = drives_.absoluteRead(c.driveNumber, form, 0, 1, buffer);
    return ok && load16(buffer, bootsector::bytesPerSector) != 0;
  };
  // From DOS 4 on the packet form is tried first; the classic form is the fallback, and the only
  // attempt on older versions.
  bool read = c.dosMajor >= 4 && attempt(platform::SectorForm::Packet);
  if (!read) read = attempt(platform::SectorForm::Classic);
  if (!read) {
    c.failed = true;
    return;
  }
  g.bytesPerSector = load16(buffer, bootsector::bytesPerSector);
  g.sectorsPerCluster = buffer[bootsector::sectorsPerCluster];
  g.reservedSectors = load16(buffer, bootsector::reservedSectors);
  g.fatCount = buffer[bootsector::fatCount];
  g.rootEntries = load16(buffer, bootsector::rootEntries);
  g.totalSectors16 = load16(buffer, bootsector::totalSectors16);
  g.sectorsPerFat = load16(buffer, bootsector::sectorsPerFat);
  g.totalSectors32 = g.totalSectors16 == 0 ? load32(buffer, bootsector::totalSectors32) : 0;
  g.fatType = c.geometry.fatType;
  // These are provisional on FAT32 and replaced below. For a floppy with 1 reserved sector, 2 FATs
  // of 9 sectors and 224 root entries of 32 bytes, the root starts at 19 and the data at 19 + 14 =
  // 33.
  g.firstRootSector = static_cast<std::uint16_t>(g.reservedSectors + g.fatCount * g.sectorsPerFat);
  g.firstDataSector =
      static_cast<std::uint16_t>(g.firstRootSector + (std::uint32_t{g.rootEntries} * 32) / g.bytesPerSector);
  // The tests prevent a division by zero and an unsigned underflow. 2,880 sectors with data from
  // 33 and 1 sector per cluster give 2,847 clusters; a partial cluster at the end is not counted.
  g.dataClusters = g.sectorsPerCluster != 0 && g.totalSectors() > g.firstDataSector
                       ? (g.totalSectors() - g.firstDataSector) / g.sectorsPerCluster
                       : 0;
  // FAT32 (no 16-bit FAT size, or clusters enough) is laid out by the platform's parse, which
  // refuses what does not fit together: a fixed root, a root cluster outside the volume.
  if (g.sectorsPerFat == 0 || platform::fatWidthOfClusterCount(g.dataClusters) == platform::FatWidth::Fat32) {
    const auto parsed = platform::parseFatBootSector(buffer, std::uint64_t{g.totalSectors()} * g.bytesPerSector);
    if (!parsed.ok() || parsed.value.kind != platform::FatWidth::Fat32) {
      c.failed = true;
      return;
    }
    const platform::FatGeometry& p = parsed.value;
    g.sectorsPerFat = p.sectorsPerFat;
    g.firstRootSector = p.firstRootSector;
    g.firstDataSector = p.firstDataSector;
    // Counted again, because the first count rested on the provisional data start.
    g.dataClusters = (g.totalSectors() - g.firstDataSector) / g.sectorsPerCluster;
    g.rootCluster = p.rootCluster;
    g.activeFat = p.activeFat;
    g.mirrored = p.mirrored;
    g.fsInfoSector = p.fsInfoSector;
  }
  // This check must follow the FAT32 branch, since sectorsPerFat may be 0 until that branch fills
  // it in.
  if (!usableGeometry(g)) {
    c.failed = true;
    return;
  }
  // A FAT32 table's size can pass 32 bits: held at the top, so that the bound refuses it.
  g.fatBytes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{g.bytesPerSector} * g.sectorsPerFat, UINT32_MAX));
  // The two parts always add up to sectorsPerFat. A table of exactly fatPartSplit bytes takes the
  // other branch and gets a second part of 0.
  if (g.fatBytes < fatPartSplit) {
    g.fatPart1Sectors = g.sectorsPerFat;
    g.fatPart2Sectors = 0;
  } else {
    g.fatPart1Sectors = fatPartSplit / g.bytesPerSector;
    g.fatPart2Sectors = g.sectorsPerFat - g.fatPart1Sectors;
  }
  c.geometry = g;
}

// By the number of data clusters, as every current system decides it; a boot sector the
// platform's parse took as FAT32 (its root cluster set) stays FAT32 just short of the boundary.
void Drive::decideFatType() {
  DriveGeometry& g = context_.geometry;
  switch (platform::fatWidthOf(g.dataClusters, g.rootCluster != 0)) {
    case platform::FatWidth::Fat12: g.fatType = 12; break;
    case platform::FatWidth::Fat16: g.fatType = 16; break;
    default: g.fatType = 32;
  }
}

// A request moves at most 65,535 sectors (its count is a 16-bit register): a FAT32 table of more
// goes in several.
constexpr std::uint32_t maxSectorsPerRequest = 0xFFFF;

namespace {

// 150,000 sectors go as two requests of 65,535 and one of 18,930. The size test comes before
// subspan, which must not step past the buffer's end. Each transfer receives the whole rest of the
// buffer, so its count sets the length.
template <typename Buffer, typename Transfer>
bool inRequests(std::uint32_t first, std::uint32_t count, Buffer buffer, std::size_t requestBytes, Transfer transfer) {
  for (; count > maxSectorsPerRequest; first += maxSectorsPerRequest, count -= maxSectorsPerRequest) {
    if (buffer.size() < requestBytes || !transfer(first, maxSectorsPerRequest, buffer)) return false;
    buffer = buffer.subspan(requestBytes);
  }
  return transfer(first, count, buffer);
}

}  // namespace

bool Drive::readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer) {
  auto form = context_.geometry.totalSectors16 == 0 ? platform::SectorForm::Packet : platform::SectorForm::Classic;
  return inRequests(first, count, buffer, std::size_t{maxSectorsPerRequest} * context_.geometry.bytesPerSector,
                    [&](std::uint32_t at, std::uint32_t n, std::span<std::uint8_t> part) {
                      return drives_.absoluteRead(context_.driveNumber, form, at, n, part);
                    });
}

bool Drive::readCluster(std::uint32_t cluster, std::span<std::uint8_t> out) {
  const DriveGeometry& g = context_.geometry;
  // A buffer of any other size fails before anything is read. Data clusters are numbered from 2;
  // the number is not checked here.
  return out.size() == g.clusterBytes() && readSectors(g.firstSectorOf(cluster), g.sectorsPerCluster, out);
}

bool Drive::writeSectors(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> buffer) {
  auto form = context_.geometry.totalSectors16 == 0 ? platform::SectorForm::Packet : platform::SectorForm::Classic;
  // When a later request fails, the earlier ones have already been passed on, so false does not
  // mean that nothing was written.
  return inRequests(first, count, buffer, std::size_t{maxSectorsPerRequest} * context_.geometry.bytesPerSector,
                    [&](std::uint32_t at, std::uint32_t n, std::span<const std::uint8_t> part) {
                      return drives_.absoluteWrite(context_.driveNumber, form, at, n, part);
                    });
}

void Drive::resetDisk() { drives_.resetDisk(); }

void Drive::getDriveParameters(std::int32_t& dosMajor, std::int32_t& dosMinor,
                                    std::int32_t& bytesPerSector, std::int32_t& sectorsPerCluster,
                                    std::int32_t& totalSectors, std::int32_t& fatCount,
                                    std::int32_t& fatType, std::int32_t& sectorsPerFat,
                                    std::int32_t& fatBytes, std::int32_t& reservedSectors,
                                    std::int32_t& firstRootSector, std::int32_t& rootEntries,
                                    std::int32_t& firstDataSector) {
  if (context_.state == DriveState::Closed) {
    firstDataSector = -1;
    return;
  }
  const DriveGeometry& g = context_.geometry;
  dosMajor = context_.dosMajor;
  dosMinor = context_.dosMinor;
  bytesPerSector = g.bytesPerSector;
  sectorsPerCluster = g.sectorsPerCluster;
  totalSectors = static_cast<std::int32_t>(g.totalSectors());
  fatCount = g.fatCount;
  fatType = g.fatType;
  sectorsPerFat = static_cast<std::int32_t>(g.sectorsPerFat);
  fatBytes = static_cast<std::int32_t>(g.fatBytes);
  reservedSectors = g.reservedSectors;
  firstRootSector = static_cast<std::int32_t>(g.firstRootSector);
  rootEntries = g.rootEntries;
  firstDataSector = static_cast<std::int32_t>(g.firstDataSector);
}

std::optional<VolumeLabels> Drive::volumeLabels() {
  const DriveGeometry& g = context_.geometry;
  if (context_.state == DriveState::Closed) return std::nullopt;
  std::vector<std::uint8_t> sector;
  // One buffer serves the boot sector and then each root sector, so the boot label has to be
  // copied out before the walk begins.
  if (!obtainBuffer(sector, g.bytesPerSector) || !readSectors(0, 1, sector)) return std::nullopt;
  VolumeLabels labels;
  auto text = [](const std::uint8_t* at) {
    platform::FixedText<11> t;
    t.assign({at, 11});
    return t;
  };
  const std::size_t signature = g.hasFixedRoot() ? bootsector::extendedSignature : bootsector::fat32ExtendedSignature;
  const std::size_t label = g.hasFixedRoot() ? bootsector::volumeLabel : bootsector::fat32VolumeLabel;
  if (sector[signature] == bootsector::extendedSignatureMark) labels.boot = text(sector.data() + label);
  const std::uint32_t perSector = g.bytesPerSector / direntry::size;
  // The fixed root sector by sector; on FAT32 the root's chain, as far as the walks go.
  const std::uint32_t sectors = g.hasFixedRoot() ? g.firstDataSector - std::min(g.firstRootSector, g.firstDataSector)
                                                 : chunkLimit(g.firstRootSector) * g.sectorsPerCluster;
  std::uint32_t s = g.firstRootSector, cluster = g.rootCluster;
  // k counts sectors across the whole walk and bounds it, so a looping FAT32 chain ends too.
  for (std::uint32_t k = 0; k < sectors; ++k, ++s) {
    // With 8 sectors per cluster the link is followed at k = 8, 16 and so on, and s jumps to the
    // next cluster's first sector.
    if (!g.hasFixedRoot() && k != 0 && k % g.sectorsPerCluster == 0) {
      const FatEntry next = getFatEntry(cluster);
      // A chain that ends or breaks is no failure: the labels found so far are returned. A value
      // below 2 names no data cluster.
      if (next.status != FatEntryStatus::Used || next.value < 2) return labels;
      cluster = next.value;
      s = g.firstSectorOf(cluster);
    }
    // An unreadable root sector discards the boot label as well.
    if (!readSectors(s, 1, sector)) return std::nullopt;
    for (std::uint32_t k = 0; k < perSector; ++k) {
      const std::uint8_t* e = sector.data() + k * direntry::size;
      // This mark ends the whole directory, not just the sector, so no later sector is read.
      if (e[0] == direntry::endOfDirectory) return labels;
      const std::uint8_t a = e[direntry::attribute];
      // Long-name entries carry the label bit among theirs.
      if (e[0] == direntry::deletedMark || (a & direntry::longNameMask) == direntry::longNameMask ||
          !(a & direntry::volumeLabel))
        continue;
      labels.root = text(e);
      return labels;
    }
  }
  return labels;
}

void Drive::rateListed(EntryLists& l, std::int32_t count) {
  // Only a deleted listing (mode 0) is rated by claims.
  if (context_.state != DriveState::EntriesListed || context_.mode != 0) return;
  const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, l.capacity()));
  // With no rows to rate, the claims are still worked out, so later work finds them ready.
  if (n == 0) {
    volumeClaims();
    return;
  }
  rateByClaims(l, n);
}

// Works from any state. The drive letter and geometry stay in the context, which is why the
// operations test the state and not the geometry.
void Drive::closeDrive() {
  releaseFat();
  forgetClaims();
  context_.state = DriveState::Closed;
}

}  // namespace disk
