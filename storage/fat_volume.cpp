#include "storage/fat_volume.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "storage/fat_codec.h"
#include "storage/fat_layout.h"
#include "platform/little_endian.h"

namespace platform {
namespace {

constexpr std::size_t bootSectorBytes = 512;

// Beyond this the cluster numbers would reach the reserved values of a 28-bit entry.
constexpr std::uint32_t maxFat32Clusters = 0x0FFFFFF4;
constexpr std::uint32_t maxDirectorySlots = direntry::maxPerDirectory;

bool isLongNamePart(std::uint8_t attributes) {
  return (attributes & DosAttribute::LongNamePart) == DosAttribute::LongNamePart;
}

DosName entryName(const std::uint8_t* entry) {
  DosName name;
  std::copy_n(entry + direntry::name, name.size(), name.begin());
  return name;
}

// The active FAT copy (copy 1 unless a FAT32 boot sector names another), read sector by sector
// as entries are asked for, for the span of one operation. On commit each kept copy gets exactly
// the entries that the operation set, put into that copy's own sectors: a copy is never written
// over with another, so damage in copy 1 stays in copy 1. A sector that cannot be read makes
// every entry in it read as end of chain (nothing is taken for free) and forbids the commit.
class FatView {
 public:
  FatView(BlockDevice& device, const FatGeometry& g) : device_(device), g_(g) {
    const std::uint64_t bytes = codec_.byteOffset(g.lastCluster()) + codec_.windowBytes();
    sectorCount_ = std::min<std::uint64_t>(g.sectorsPerFat, (bytes + g.bytesPerSector - 1) / g.bytesPerSector);
  }

  std::uint32_t get(std::uint32_t cluster) { return decode(active_, cluster); }

  void set(std::uint32_t cluster, std::uint32_t value) {
    const std::uint32_t old = get(cluster);
    if (!encode(active_, cluster, value)) return;
    changes_[cluster] = value;
    before_.try_emplace(cluster, old);
  }

  bool isEnd(std::uint32_t value) const { return codec_.isEndOfChain(value); }
  std::uint32_t endMark() const { return codec_.endMark(); }
  bool failed() const { return failed_; }

  DosError commit() {
    if (failed_) return DosError::ReadFault;
    if (changes_.empty()) return DosError::None;
    if (!device_.writable()) return DosError::WriteProtected;
    // Every copy's sectors are read and changed before the first write: a copy that cannot be
    // read leaves the whole volume as it was.
    std::vector<Copy> others;
    for (std::uint32_t k = 0; g_.mirrored && k < g_.fatCount; ++k) {
      if (k == g_.activeFat) continue;
      others.push_back({copyStart(k), {}, {}});
      for (const auto& [cluster, value] : changes_) encode(others.back(), cluster, value);
      if (failed_) return DosError::ReadFault;
    }
    // So is the FS information sector: unread, its count could not follow the table.
    std::vector<std::uint8_t> info;
    if (!readFsInfo(info)) return DosError::ReadFault;
    // Copy by copy, and no further after a refused write: the copies not yet written keep the
    // old table, which still agrees with the sectors that could not be written.
    bool written = writeCopy(active_);
    for (Copy& copy : others) written = written && writeCopy(copy);
    // The FS information sector follows even a failed write: as unknown, when its count can no
    // longer be trusted.
    const bool infoWritten = updateFsInfo(info, written);
    if (!written) return DosError::WriteFault;
    changes_.clear();
    before_.clear();
    return infoWritten ? DosError::None : DosError::WriteFault;
  }

 private:
  // The sectors of one FAT copy read so far, and which of them hold changes.
  struct Copy {
    std::uint64_t first = 0;  // sector number of the copy's first sector
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
    std::vector<std::uint64_t> dirty;
    // The sector used last: scans of the table ask for the same one entry after entry.
    std::uint64_t lastIndex = ~std::uint64_t{0};
    std::vector<std::uint8_t>* last = nullptr;
  };

  std::uint64_t copyStart(std::uint32_t k) const {
    return std::uint64_t{g_.reservedSectors} + std::uint64_t{k} * g_.sectorsPerFat;
  }

  // The entry's window is read byte by byte: on a 12-bit FAT it may straddle two sectors.
  std::uint32_t decode(Copy& copy, std::uint32_t cluster) {
    const std::uint64_t at = codec_.byteOffset(cluster);
    std::array<std::uint8_t, FatCodec::maxWindowBytes()> window{};
    for (std::uint32_t k = 0; k < codec_.windowBytes(); ++k) window[k] = byte(copy, at + k);
    return codec_.decode(cluster, window.data());
  }

  // False when the entry lies outside the copy's readable sectors.
  bool encode(Copy& copy, std::uint32_t cluster, std::uint32_t value) {
    const std::uint64_t at = codec_.byteOffset(cluster);
    std::array<std::uint8_t, FatCodec::maxWindowBytes()> window{};
    for (std::uint32_t k = 0; k < codec_.windowBytes(); ++k) window[k] = byte(copy, at + k);
    codec_.encode(cluster, value, window.data());
    for (std::uint32_t k = 0; k < codec_.windowBytes(); ++k)
      if (!put(copy, at + k, window[k])) return false;
    return true;
  }

  std::uint8_t byte(Copy& copy, std::uint64_t offset) {
    std::vector<std::uint8_t>* s = load(copy, offset / g_.bytesPerSector);
    return s ? (*s)[offset % g_.bytesPerSector] : 0xFF;
  }
  bool put(Copy& copy, std::uint64_t offset, std::uint8_t value) {
    const std::uint64_t index = offset / g_.bytesPerSector;
    std::vector<std::uint8_t>* s = load(copy, index);
    if (!s) return false;
    (*s)[offset % g_.bytesPerSector] = value;
    if (std::find(copy.dirty.begin(), copy.dirty.end(), index) == copy.dirty.end())
      copy.dirty.push_back(index);
    return true;
  }
  std::vector<std::uint8_t>* load(Copy& copy, std::uint64_t index) {
    if (index == copy.lastIndex) return copy.last;
    if (index >= sectorCount_) {
      failed_ = true;
      return nullptr;
    }
    auto [it, fresh] = copy.sectors.try_emplace(index);
    std::vector<std::uint8_t>& s = it->second;
    if (fresh) {
      s.resize(g_.bytesPerSector);
      if (!device_.read((copy.first + index) * g_.bytesPerSector, s)) {
        failed_ = true;
        std::fill(s.begin(), s.end(), 0xFF);
      }
    }
    copy.lastIndex = index;
    copy.last = &s;
    return &s;
  }
  // Consecutive changed sectors go out as one write: a file of thousands of clusters changes a
  // run of FAT sectors.
  bool writeCopy(Copy& copy) {
    std::sort(copy.dirty.begin(), copy.dirty.end());
    std::vector<std::uint8_t> run;
    for (std::size_t k = 0; k < copy.dirty.size();) {
      std::size_t end = k + 1;
      while (end < copy.dirty.size() && copy.dirty[end] == copy.dirty[end - 1] + 1) ++end;
      run.clear();
      for (std::size_t n = k; n < end; ++n) {
        const std::vector<std::uint8_t>& sector = copy.sectors[copy.dirty[n]];
        run.insert(run.end(), sector.begin(), sector.end());
      }
      if (!device_.write((copy.first + copy.dirty[k]) * g_.bytesPerSector, run)) return false;
      k = end;
    }
    copy.dirty.clear();
    return true;
  }

  // The FS information sector's bytes into info (left empty when the volume has none); false
  // when it cannot be read.
  bool readFsInfo(std::vector<std::uint8_t>& info) {
    if (!g_.fsInfoSector || g_.bytesPerSector < 512) return true;
    info.resize(g_.bytesPerSector);
    return device_.read(std::uint64_t{g_.fsInfoSector} * g_.bytesPerSector, info);
  }

  // The FS information sector read before the writes, moved by what the committed changes freed
  // and took (moveFsInfo). False when the sector could not be written.
  bool updateFsInfo(std::vector<std::uint8_t>& info, bool fatWritten) {
    if (info.empty()) return true;
    FsInfoChange change;
    change.fatWritten = fatWritten;
    for (const auto& [cluster, value] : changes_) {
      const std::uint32_t old = before_[cluster];
      change.freeDelta += (value == 0) - (old == 0);
      if (old == 0 && value != 0) change.lastTaken = cluster;
    }
    if (!moveFsInfo(info, change, g_.clusterCount, g_.lastCluster())) return true;
    return device_.write(std::uint64_t{g_.fsInfoSector} * g_.bytesPerSector, info);
  }

  BlockDevice& device_;
  const FatGeometry& g_;
  const FatCodec codec_{g_.kind};
  std::uint64_t sectorCount_ = 0;
  Copy active_{copyStart(g_.activeFat), {}, {}};
  std::map<std::uint32_t, std::uint32_t> changes_;  // cluster -> value, in every copy
  std::map<std::uint32_t, std::uint32_t> before_;   // cluster -> value before the first change
  bool failed_ = false;
};

// A cluster chain as far as it is sound. intact is false when the walk met a loop, a link to a
// free, bad or impossible cluster, or an unreadable FAT sector.
struct Chain {
  std::vector<std::uint32_t> clusters;
  bool intact = true;
};

// A chain longer than the volume has clusters must loop; limit bounds the walk further.
Chain walkChain(FatView& fat, const FatGeometry& g, std::uint32_t start,
                std::uint64_t limit = ~std::uint64_t{0}) {
  Chain chain;
  if (start == 0) return chain;
  limit = std::min<std::uint64_t>(limit, g.clusterCount);
  for (std::uint32_t cluster = start;;) {
    if (cluster < 2 || cluster > g.lastCluster() || chain.clusters.size() >= limit) {
      chain.intact = false;
      break;
    }
    chain.clusters.push_back(cluster);
    const std::uint32_t next = fat.get(cluster);
    if (fat.isEnd(next)) break;
    cluster = next;
  }
  if (fat.failed()) chain.intact = false;
  return chain;
}

// New clusters: free ones that no deleted entry claims, from the top of the volume down, away
// from the low clusters where DOS-era data lies; claimed ones only when no other is free, from
// the top down as well.
std::vector<std::uint32_t> findFreeClusters(FatView& fat, const FatGeometry& g, std::uint64_t count,
                                            const SparedClusters* spared) {
  std::vector<std::uint32_t> found;
  for (const bool claimedPass : {false, true}) {
    if (claimedPass && !spared) break;
    for (std::uint32_t c = g.usableClusters + 1; c >= 2 && found.size() < count; --c) {
      const bool claimed = spared && spared->spares(c);
      if (claimed == claimedPass && fat.get(c) == 0) found.push_back(c);
    }
  }
  return found;
}

// Records the claimed clusters among fresh ones that a committed change took.
void noteTaken(SparedClusters* spared, std::span<const std::uint32_t> fresh) {
  if (!spared) return;
  for (std::uint32_t c : fresh)
    if (spared->spares(c)) spared->taken.push_back(c);
}

void freeChain(FatView& fat, const Chain& chain) {
  for (std::uint32_t c : chain.clusters) fat.set(c, 0);
}

// Links fresh clusters behind the chain's last cluster (or makes the first one the start) and
// ends the chain. Returns the start cluster.
std::uint32_t linkClusters(FatView& fat, const Chain& chain, std::span<const std::uint32_t> fresh,
                           std::uint32_t start) {
  std::optional<std::uint32_t> previous;
  if (!chain.clusters.empty()) previous = chain.clusters.back();
  for (std::uint32_t c : fresh) {
    if (previous) fat.set(*previous, c);
    else start = c;
    previous = c;
  }
  if (previous) fat.set(*previous, fat.endMark());
  return start;
}

// A directory's chain is walked no further than its most slots take, and ends where it comes
// back to a cluster it had: a looping directory is read once, not once a lap.
Chain walkDirectoryChain(FatView& fat, const FatGeometry& g, std::uint32_t start) {
  const std::uint64_t perCluster = g.bytesPerCluster() / direntry::size;
  Chain chain = walkChain(fat, g, start, (maxDirectorySlots + perCluster - 1) / perCluster + 1);
  std::set<std::uint32_t> seen;
  for (std::size_t k = 0; k < chain.clusters.size(); ++k) {
    if (!seen.insert(chain.clusters[k]).second || (k + 1) * perCluster > maxDirectorySlots) {
      chain.clusters.resize(k);
      chain.intact = false;
      break;
    }
  }
  return chain;
}

// The start cluster of a directory entry; on FAT32 its high word lies apart.
std::uint32_t startCluster(const FatGeometry& g, const std::uint8_t* entry) {
  const std::uint32_t low = load16(entry + direntry::startCluster);
  if (g.hasFixedRoot()) return low;
  return low | std::uint32_t{load16(entry + direntry::startClusterHigh)} << 16;
}
void setStartCluster(const FatGeometry& g, std::uint8_t* entry, std::uint32_t cluster) {
  store16(entry + direntry::startCluster, static_cast<std::uint16_t>(cluster));
  if (!g.hasFixedRoot()) store16(entry + direntry::startClusterHigh, static_cast<std::uint16_t>(cluster >> 16));
}

// One directory: the fixed root region of FAT12/16, or a chain of clusters (a subdirectory, or
// the root of FAT32).
struct Directory {
  bool fixedRoot = true;
  std::vector<std::uint32_t> clusters;
  bool intact = true;
};

class DirectoryReader {
 public:
  DirectoryReader(BlockDevice& device, const FatGeometry& g, const Directory& dir)
      : device_(device), g_(g), dir_(dir), sector_(g.bytesPerSector) {}

  std::uint32_t slotCount() const {
    if (dir_.fixedRoot) return g_.rootEntries;
    const std::uint64_t slots =
        std::uint64_t{dir_.clusters.size()} * (g_.bytesPerCluster() / direntry::size);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, maxDirectorySlots));
  }
  std::uint64_t slotOffset(std::uint32_t slot) const {
    if (dir_.fixedRoot) return std::uint64_t{g_.firstRootSector} * g_.bytesPerSector + slot * direntry::size;
    const std::uint32_t perCluster = g_.bytesPerCluster() / direntry::size;
    return g_.clusterOffset(dir_.clusters[slot / perCluster]) + (slot % perCluster) * direntry::size;
  }
  // The 32 bytes of a slot, or null when its sector cannot be read.
  const std::uint8_t* entry(std::uint32_t slot) {
    const std::uint64_t offset = slotOffset(slot);
    const std::uint64_t sectorStart = offset - offset % g_.bytesPerSector;
    if (sectorStart != loaded_) {
      if (!device_.read(sectorStart, sector_)) return nullptr;
      loaded_ = sectorStart;
    }
    return sector_.data() + (offset - sectorStart);
  }

 private:
  BlockDevice& device_;
  const FatGeometry& g_;
  const Directory& dir_;
  std::vector<std::uint8_t> sector_;
  std::uint64_t loaded_ = ~std::uint64_t{0};
};

// The result of one pass over a directory for a name.
struct SlotSearch {
  std::optional<std::uint32_t> match;          // live entry of that name (no volume label)
  std::optional<std::uint32_t> firstNeverUsed;  // first 00h slot: the end of the directory
  std::optional<std::uint32_t> firstDeleted;    // first E5h slot before it
  std::array<std::uint8_t, direntry::size> entry{};  // of the match
  std::uint64_t offset = 0;                      // of the match
};

DosResult<SlotSearch> searchSlots(DirectoryReader& reader, const DosName& name) {
  SlotSearch result;
  for (std::uint32_t slot = 0; slot < reader.slotCount(); ++slot) {
    const std::uint8_t* e = reader.entry(slot);
    if (!e) return {DosError::ReadFault};
    if (e[0] == direntry::endOfDirectory) {
      result.firstNeverUsed = slot;
      break;
    }
    if (e[0] == direntry::deletedMark) {
      if (!result.firstDeleted) result.firstDeleted = slot;
      continue;
    }
    const std::uint8_t attributes = e[direntry::attribute];
    if (isLongNamePart(attributes) || (attributes & DosAttribute::VolumeLabel)) continue;
    if (entryName(e) == name) {
      result.match = slot;
      std::copy_n(e, direntry::size, result.entry.begin());
      result.offset = reader.slotOffset(slot);
      break;
    }
  }
  return {DosError::None, result};
}

}  // namespace

DosResult<FatGeometry> parseFatBootSector(std::span<const std::uint8_t> sector,
                                          std::uint64_t deviceSize) {
  if (sector.size() < bootSectorBytes) return {DosError::GeneralFailure};
  const std::uint8_t* b = sector.data();
  FatGeometry g;
  g.bytesPerSector = load16(b + bootsector::bytesPerSector);
  g.sectorsPerCluster = b[bootsector::sectorsPerCluster];
  g.reservedSectors = load16(b + bootsector::reservedSectors);
  g.fatCount = b[bootsector::fatCount];
  g.rootEntries = load16(b + bootsector::rootEntries);
  g.totalSectors = load16(b + bootsector::totalSectors16);
  if (g.totalSectors == 0) g.totalSectors = load32(b + bootsector::totalSectors32);
  const std::uint32_t sectorsPerFat16 = load16(b + bootsector::sectorsPerFat);
  g.sectorsPerFat = sectorsPerFat16 != 0 ? sectorsPerFat16 : load32(b + bootsector::sectorsPerFat32);
  g.mediaDescriptor = b[bootsector::mediaDescriptor];

  if (!isPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 128 || g.bytesPerSector > 4096 ||
      !isPowerOfTwo(g.sectorsPerCluster) || g.reservedSectors == 0 || g.fatCount == 0 ||
      g.sectorsPerFat == 0 || g.totalSectors == 0)
    return {DosError::GeneralFailure};

  g.rootSectors = (g.rootEntries * direntry::size + g.bytesPerSector - 1) / g.bytesPerSector;
  const std::uint64_t firstRoot = std::uint64_t{g.reservedSectors} +
                                  std::uint64_t{g.fatCount} * g.sectorsPerFat;
  const std::uint64_t firstData = firstRoot + g.rootSectors;
  if (firstData >= g.totalSectors || firstData * g.bytesPerSector > deviceSize)
    return {DosError::GeneralFailure};
  g.firstRootSector = static_cast<std::uint32_t>(firstRoot);
  g.firstDataSector = static_cast<std::uint32_t>(firstData);

  const std::uint32_t clusters = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  if (clusters == 0 || clusters > maxFat32Clusters) return {DosError::GeneralFailure};
  // FAT32 has its root in the data area and its FAT size in the 32-bit field only; a volume of
  // the other types needs its fixed root and its FAT size in the 16-bit field.
  const bool fat32Fields = g.rootEntries == 0 && sectorsPerFat16 == 0;
  const bool fixedFields = g.rootEntries != 0 && sectorsPerFat16 != 0;
  g.kind = fatWidthOf(clusters, fat32Fields);
  if (!(g.hasFixedRoot() ? fixedFields : fat32Fields)) return {DosError::GeneralFailure};

  // A FAT too small for the clusters: only the clusters it has entries for exist.
  const std::uint64_t fatEntries =
      FatCodec(g.kind).entriesIn(std::uint64_t{g.sectorsPerFat} * g.bytesPerSector);
  if (fatEntries <= 2) return {DosError::GeneralFailure};
  g.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, fatEntries - 2));

  if (g.kind == FatWidth::Fat32) {
    const std::uint32_t flags = load16(b + bootsector::fat32Flags);
    g.mirrored = !(flags & bootsector::fat32SingleActiveCopy);
    g.activeFat = g.mirrored ? 0 : flags & 0x0F;
    g.rootCluster = load32(b + bootsector::fat32RootCluster);
    if (g.activeFat >= g.fatCount || g.rootCluster < 2 || g.rootCluster > g.lastCluster())
      return {DosError::GeneralFailure};
    g.firstRootSector = static_cast<std::uint32_t>(g.clusterOffset(g.rootCluster) / g.bytesPerSector);
    // An FS information sector must lie among the reserved sectors, behind the boot sector;
    // one said to lie elsewhere is taken as none and never written.
    const std::uint32_t fsInfo = load16(b + bootsector::fat32FsInfoSector);
    g.fsInfoSector = fsInfo > 0 && fsInfo < g.reservedSectors ? fsInfo : 0;
  }

  const std::uint64_t deviceSectors = deviceSize / g.bytesPerSector;
  const std::uint64_t deviceClusters = (deviceSectors - g.firstDataSector) / g.sectorsPerCluster;
  g.usableClusters =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(g.clusterCount, deviceClusters));
  return {DosError::None, g};
}

bool moveFsInfo(std::span<std::uint8_t> info, const FsInfoChange& change, std::uint32_t clusterCount,
                std::uint32_t lastCluster) {
  if (info.size() < 512 || load32(info.data() + fsinfo::leadSignature) != fsinfo::leadSignatureMark ||
      load32(info.data() + fsinfo::structSignature) != fsinfo::structSignatureMark)
    return false;
  const std::uint32_t oldCount = load32(info.data() + fsinfo::freeCount);
  std::uint32_t count = fsinfo::unknown;
  if (change.fatWritten && oldCount != fsinfo::unknown && oldCount <= clusterCount) {
    const std::int64_t moved = std::int64_t{oldCount} + change.freeDelta;
    if (moved >= 0 && moved <= std::int64_t{clusterCount}) count = static_cast<std::uint32_t>(moved);
  }
  const std::uint32_t oldHint = load32(info.data() + fsinfo::nextFree);
  std::uint32_t hint = change.lastTaken ? *change.lastTaken : oldHint;
  if (!change.fatWritten || (hint != fsinfo::unknown && (hint < 2 || hint > lastCluster))) hint = fsinfo::unknown;
  if (count == oldCount && hint == oldHint) return false;
  store32(info.data() + fsinfo::freeCount, count);
  store32(info.data() + fsinfo::nextFree, hint);
  return true;
}

DosResult<FatGeometry> readFatGeometry(BlockDevice& device) {
  std::array<std::uint8_t, bootSectorBytes> sector{};
  if (!device.read(0, sector)) return {DosError::ReadFault};
  return parseFatBootSector(sector, device.size());
}

namespace {

// The directory named by the path from the root.
DosResult<Directory> resolveDirectory(BlockDevice& device, const FatGeometry& g, FatView& fat,
                                      std::span<const DosName> path) {
  Directory dir;
  if (!g.hasFixedRoot()) {
    Chain root = walkDirectoryChain(fat, g, g.rootCluster);
    if (fat.failed()) return {DosError::ReadFault};
    dir.fixedRoot = false;
    dir.clusters = std::move(root.clusters);
    dir.intact = root.intact;
  }
  for (const DosName& component : path) {
    DirectoryReader reader(device, g, dir);
    auto found = searchSlots(reader, component);
    if (!found.ok()) return {found.error};
    if (!found.value.match || !(found.value.entry[direntry::attribute] & DosAttribute::Directory))
      return {DosError::PathNotFound};
    Chain chain = walkDirectoryChain(fat, g, startCluster(g, found.value.entry.data()));
    if (fat.failed()) return {DosError::ReadFault};
    if (chain.clusters.empty()) return {DosError::PathNotFound};
    dir.fixedRoot = false;
    dir.clusters = std::move(chain.clusters);
    dir.intact = chain.intact;
  }
  return {DosError::None, std::move(dir)};
}

// The live entry of name in the directory named by the path; FileNotFound when there is none.
DosResult<SlotSearch> findEntry(BlockDevice& device, const FatGeometry& g, FatView& fat,
                                std::span<const DosName> directory, const DosName& name) {
  auto dir = resolveDirectory(device, g, fat, directory);
  if (!dir.ok()) return {dir.error};
  DirectoryReader reader(device, g, dir.value);
  auto slots = searchSlots(reader, name);
  if (slots.ok() && !slots.value.match) return {DosError::FileNotFound};
  return slots;
}

// Calls piece(deviceOffset, offsetInRange, length) for the bytes [from, from + length) of a file
// whose clusters are given, one call per run of consecutive clusters.
template <class Piece>
bool forEachRun(const FatGeometry& g, std::span<const std::uint32_t> clusters, std::uint64_t from,
                std::uint64_t length, Piece piece) {
  const std::uint32_t bpc = g.bytesPerCluster();
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t position = from + done;
    std::size_t index = static_cast<std::size_t>(position / bpc);
    const std::uint64_t inCluster = position % bpc;
    std::uint64_t run = bpc - inCluster;
    while (index + 1 < clusters.size() && clusters[index + 1] == clusters[index] + 1 &&
           done + run < length) {
      ++index;
      run += bpc;
    }
    const std::size_t first = static_cast<std::size_t>(position / bpc);
    run = std::min(run, length - done);
    if (!piece(g.clusterOffset(clusters[first]) + inCluster, done, run)) return false;
    done += run;
  }
  return true;
}

}  // namespace

DosError FatVolume::checkDirectory(std::span<const DosName> directory) {
  FatView fat(*device_, geometry_);
  return resolveDirectory(*device_, geometry_, fat, directory).error;
}

DosResult<FatFileRef> FatVolume::create(std::span<const DosName> directory, const DosName& name,
                                        CreateMode mode, std::uint8_t attributes,
                                        DosTimestamp stamp) {
  if (attributes & ~(DosAttribute::ReadOnly | DosAttribute::Hidden | DosAttribute::System |
                     DosAttribute::Archive))
    return {DosError::AccessDenied};
  if (!device_->writable()) return {DosError::WriteProtected};
  FatView fat(*device_, geometry_);
  auto dir = resolveDirectory(*device_, geometry_, fat, directory);
  if (!dir.ok()) return {dir.error};
  DirectoryReader reader(*device_, geometry_, dir.value);
  auto slots = searchSlots(reader, name);
  if (!slots.ok()) return {slots.error};
  const SlotSearch& s = slots.value;

  std::array<std::uint8_t, direntry::size> entry{};
  std::copy(name.begin(), name.end(), entry.begin());
  entry[direntry::attribute] = attributes | DosAttribute::Archive;
  store16(entry.data() + direntry::time, stamp.time);
  store16(entry.data() + direntry::date, stamp.date);

  if (s.match) {
    if (mode == CreateMode::NewOnly) return {DosError::FileExists};
    const std::uint8_t old = s.entry[direntry::attribute];
    if (old & (DosAttribute::Directory | DosAttribute::ReadOnly)) return {DosError::AccessDenied};
    const Chain chain = walkChain(fat, geometry_, startCluster(geometry_, s.entry.data()));
    if (fat.failed()) return {DosError::ReadFault};
    // The entry lets go of the chain before the chain is freed: a failure between the two
    // leaves lost clusters, never a cluster used twice.
    if (!device_->write(s.offset, entry)) return {DosError::WriteFault};
    freeChain(fat, chain);
    if (DosError e = fat.commit(); e != DosError::None) return {e};
    return {DosError::None, {s.offset, name}};
  }

  // A new entry takes a never-used slot first. Deleted entries are what this suite exists to
  // recover, and DOS's habit of reusing the first deleted slot would wipe one each time a file
  // (the FAT backup file above all) is written; a deleted slot is reused only when no never-used
  // one is left.
  std::uint64_t offset = 0;
  if (s.firstNeverUsed) {
    offset = reader.slotOffset(*s.firstNeverUsed);
  } else if (s.firstDeleted) {
    offset = reader.slotOffset(*s.firstDeleted);
  } else {
    // Full: a fixed root cannot grow; a chain of clusters gets one zeroed cluster more.
    if (dir.value.fixedRoot || !dir.value.intact || reader.slotCount() >= maxDirectorySlots)
      return {DosError::AccessDenied};
    const auto fresh = findFreeClusters(fat, geometry_, 1, spared_);
    if (fat.failed()) return {DosError::ReadFault};
    if (fresh.empty()) return {DosError::AccessDenied};
    const std::vector<std::uint8_t> zeros(geometry_.bytesPerCluster(), 0);
    offset = geometry_.clusterOffset(fresh[0]);
    if (!device_->write(offset, zeros)) return {DosError::WriteFault};
    Chain chain;
    chain.clusters = dir.value.clusters;
    linkClusters(fat, chain, fresh, 0);
    if (DosError e = fat.commit(); e != DosError::None) return {e};
    noteTaken(spared_, fresh);
  }
  if (!device_->write(offset, entry)) return {DosError::WriteFault};
  return {DosError::None, {offset, name}};
}

namespace {

// The current entry of an open file, or InvalidHandle when it is no longer the file that was
// opened (deleted, renamed, turned into something else by a sector write).
DosError loadOpenEntry(BlockDevice& device, const FatFileRef& file,
                       std::array<std::uint8_t, direntry::size>& entry) {
  if (!device.read(file.entryOffset, entry)) return DosError::ReadFault;
  if (entryName(entry.data()) != file.name || entry[0] == direntry::deletedMark ||
      entry[0] == direntry::endOfDirectory ||
      (entry[direntry::attribute] & (DosAttribute::Directory | DosAttribute::VolumeLabel)))
    return DosError::InvalidHandle;
  return DosError::None;
}

}  // namespace

DosResult<FatFileRef> FatVolume::open(std::span<const DosName> directory, const DosName& name,
                                      bool forWriting) {
  FatView fat(*device_, geometry_);
  auto slots = findEntry(*device_, geometry_, fat, directory, name);
  if (!slots.ok()) return {slots.error};
  const std::uint8_t attributes = slots.value.entry[direntry::attribute];
  if (attributes & DosAttribute::Directory) return {DosError::AccessDenied};
  if (forWriting && (attributes & DosAttribute::ReadOnly)) return {DosError::AccessDenied};
  return {DosError::None, {slots.value.offset, name}};
}

DosResult<std::uint32_t> FatVolume::fileSize(const FatFileRef& file) {
  std::array<std::uint8_t, direntry::size> entry{};
  if (DosError e = loadOpenEntry(*device_, file, entry); e != DosError::None) return {e};
  return {DosError::None, load32(entry.data() + direntry::fileSize)};
}

DosResult<std::uint32_t> FatVolume::read(const FatFileRef& file, std::uint32_t position,
                                         std::span<std::uint8_t> out) {
  std::array<std::uint8_t, direntry::size> entry{};
  if (DosError e = loadOpenEntry(*device_, file, entry); e != DosError::None) return {e};
  const std::uint32_t size = load32(entry.data() + direntry::fileSize);
  if (position >= size || out.empty()) return {DosError::None, 0};
  FatView fat(*device_, geometry_);
  const Chain chain = walkChain(fat, geometry_, startCluster(geometry_, entry.data()));
  // A chain shorter than the size: the file ends where its chain does.
  const std::uint64_t reachable = std::uint64_t{chain.clusters.size()} * geometry_.bytesPerCluster();
  const std::uint64_t end = std::min<std::uint64_t>({std::uint64_t{position} + out.size(), size, reachable});
  if (end <= position) return {DosError::None, 0};
  const bool ok = forEachRun(geometry_, chain.clusters, position, end - position,
                             [&](std::uint64_t at, std::uint64_t done, std::uint64_t length) {
                               return device_->read(at, out.subspan(done, length));
                             });
  if (!ok) return {DosError::ReadFault};
  return {DosError::None, static_cast<std::uint32_t>(end - position)};
}

DosResult<std::uint32_t> FatVolume::write(const FatFileRef& file, std::uint32_t position,
                                          std::span<const std::uint8_t> in, DosTimestamp stamp,
                                          const WriteProgress& progress) {
  if (!device_->writable()) return {DosError::WriteProtected};
  std::array<std::uint8_t, direntry::size> entry{};
  if (DosError e = loadOpenEntry(*device_, file, entry); e != DosError::None) return {e};
  if (entry[direntry::attribute] & DosAttribute::ReadOnly) return {DosError::AccessDenied};
  const std::uint32_t size = load32(entry.data() + direntry::fileSize);
  const std::uint32_t start = startCluster(geometry_, entry.data());
  FatView fat(*device_, geometry_);
  const Chain chain = walkChain(fat, geometry_, start);
  if (fat.failed()) return {DosError::ReadFault};
  // Extending a chain that loops or leads nowhere would only spread the damage.
  if (!chain.intact) return {DosError::AccessDenied};

  const std::uint64_t bpc = geometry_.bytesPerCluster();
  const bool setLength = in.empty();
  std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{position} + in.size(), 0xFFFFFFFFu);
  std::uint64_t newSize = setLength ? position : std::max<std::uint64_t>(size, end);
  std::uint64_t needed = (newSize + bpc - 1) / bpc;
  const std::uint64_t have = chain.clusters.size();

  std::vector<std::uint32_t> fresh;
  if (needed > have) {
    fresh = findFreeClusters(fat, geometry_, needed - have, spared_);
    if (fat.failed()) return {DosError::ReadFault};
    // Taken from the top down, laid out upwards: the new part of the file is one run on the
    // disk wherever the free clusters are contiguous.
    std::sort(fresh.begin(), fresh.end());
    if (fresh.size() < needed - have) {
      // The drive is full: DOS writes what fits and reports the shorter count. A size that
      // claims more than the chain holds may make the capacity reach past the caller's bytes.
      const std::uint64_t capacity = (have + fresh.size()) * bpc;
      if (setLength || capacity <= position) return {DosError::None, 0};
      end = std::min(end, capacity);
      newSize = std::max<std::uint64_t>(size, end);
      needed = have + fresh.size();
    }
  }

  std::vector<std::uint32_t> clusters = chain.clusters;
  clusters.insert(clusters.end(), fresh.begin(), fresh.end());
  std::uint32_t newStart = start;

  if (needed < have) {
    // Shortened: the entry lets go first, then the clusters behind the new end are freed.
    Chain tail;
    tail.clusters.assign(chain.clusters.begin() + static_cast<std::ptrdiff_t>(needed),
                         chain.clusters.end());
    if (needed == 0) newStart = 0;
    else fat.set(chain.clusters[needed - 1], fat.endMark());
    freeChain(fat, tail);
  } else {
    // Data first, then the FAT, then the entry: a failure on the way leaves at worst lost
    // clusters, never an entry pointing at clusters that are not its own.
    if (position > size) {
      const std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(position - size, 65536), 0);
      const bool ok = forEachRun(geometry_, clusters, size, position - size,
                                 [&](std::uint64_t at, std::uint64_t, std::uint64_t length) {
                                   for (std::uint64_t d = 0; d < length; d += zeros.size()) {
                                     const auto n = std::min<std::uint64_t>(zeros.size(), length - d);
                                     if (!device_->write(at + d, std::span(zeros).first(n)))
                                       return false;
                                   }
                                   return true;
                                 });
      if (!ok) return {DosError::WriteFault};
    }
    if (!setLength) {
      // A long run goes out in large pieces, each told to progress.
      constexpr std::uint64_t progressPiece = 1 << 20;
      const bool ok = forEachRun(geometry_, clusters, position, end - position,
                                 [&](std::uint64_t at, std::uint64_t done, std::uint64_t length) {
                                   for (std::uint64_t d = 0; d < length;) {
                                     const std::uint64_t n = progress ? std::min(length - d, progressPiece) : length;
                                     if (!device_->write(at + d, in.subspan(done + d, n))) return false;
                                     d += n;
                                     if (progress) progress(done + d);
                                   }
                                   return true;
                                 });
      if (!ok) return {DosError::WriteFault};
    }
    if (!fresh.empty()) newStart = linkClusters(fat, chain, fresh, start);
    if (DosError e = fat.commit(); e != DosError::None) return {e};
    noteTaken(spared_, fresh);
  }

  setStartCluster(geometry_, entry.data(), newStart);
  store32(entry.data() + direntry::fileSize, static_cast<std::uint32_t>(newSize));
  store16(entry.data() + direntry::time, stamp.time);
  store16(entry.data() + direntry::date, stamp.date);
  entry[direntry::attribute] |= DosAttribute::Archive;
  if (!device_->write(file.entryOffset, entry)) return {DosError::WriteFault};
  if (needed < have)
    if (DosError e = fat.commit(); e != DosError::None) return {e};
  return {DosError::None, setLength ? 0 : static_cast<std::uint32_t>(end - position)};
}

DosError FatVolume::remove(std::span<const DosName> directory, const DosName& name) {
  if (!device_->writable()) return DosError::WriteProtected;
  FatView fat(*device_, geometry_);
  auto slots = findEntry(*device_, geometry_, fat, directory, name);
  if (!slots.ok()) return slots.error;
  const SlotSearch& s = slots.value;
  if (s.entry[direntry::attribute] & (DosAttribute::Directory | DosAttribute::ReadOnly))
    return DosError::AccessDenied;
  const Chain chain = walkChain(fat, geometry_, startCluster(geometry_, s.entry.data()));
  if (fat.failed()) return DosError::ReadFault;
  // Only the first byte changes: the start cluster and size stay for an undelete.
  const std::uint8_t mark = direntry::deletedMark;
  if (!device_->write(s.offset, std::span(&mark, 1))) return DosError::WriteFault;
  freeChain(fat, chain);
  return fat.commit();
}

DosResult<std::uint8_t> FatVolume::getAttributes(std::span<const DosName> directory,
                                                 const DosName& name) {
  FatView fat(*device_, geometry_);
  auto slots = findEntry(*device_, geometry_, fat, directory, name);
  if (!slots.ok()) return {slots.error};
  return {DosError::None, slots.value.entry[direntry::attribute]};
}

DosError FatVolume::setAttributes(std::span<const DosName> directory, const DosName& name,
                                  std::uint8_t attributes) {
  if (!device_->writable()) return DosError::WriteProtected;
  FatView fat(*device_, geometry_);
  auto slots = findEntry(*device_, geometry_, fat, directory, name);
  if (!slots.ok()) return slots.error;
  const std::uint8_t old = slots.value.entry[direntry::attribute];
  constexpr std::uint8_t fixed = DosAttribute::Directory | DosAttribute::VolumeLabel;
  if ((attributes & 0xC0) || ((attributes ^ old) & fixed)) return DosError::AccessDenied;
  if (!device_->write(slots.value.offset + direntry::attribute, std::span(&attributes, 1)))
    return DosError::WriteFault;
  return DosError::None;
}

DosError FatVolume::findNext(SearchArea& area) {
  FatView fat(*device_, geometry_);
  auto dir = resolveDirectory(*device_, geometry_, fat, area.directory);
  if (!dir.ok()) return dir.error;
  DirectoryReader reader(*device_, geometry_, dir.value);
  for (std::uint32_t slot = area.nextSlot; slot < reader.slotCount(); ++slot) {
    const std::uint8_t* e = reader.entry(slot);
    if (!e) return DosError::ReadFault;
    if (e[0] == direntry::endOfDirectory) break;
    if (e[0] == direntry::deletedMark) continue;
    const std::uint8_t attributes = e[direntry::attribute];
    if (isLongNamePart(attributes) || !searchAccepts(attributes, area.mask)) continue;
    DosName name = entryName(e);
    if (name[0] == direntry::escapedE5) name[0] = direntry::deletedMark;
    if (!matchesDosPattern(name, area.pattern)) continue;
    area.attributes = attributes;
    area.stamp = {load16(e + direntry::date), load16(e + direntry::time)};
    area.size = load32(e + direntry::fileSize);
    area.entryName = entryName(e);
    area.name = formatDosName(area.entryName);
    area.nextSlot = slot + 1;
    return DosError::None;
  }
  area.nextSlot = reader.slotCount();
  return DosError::NoMoreFiles;
}

DosResult<FreeSpace> FatVolume::freeSpace() {
  FatView fat(*device_, geometry_);
  std::uint32_t free = 0;
  for (std::uint32_t c = 2; c <= geometry_.usableClusters + 1; ++c)
    if (fat.get(c) == 0) ++free;
  if (fat.failed()) return {DosError::ReadFault};
  return {DosError::None,
          {geometry_.sectorsPerCluster, geometry_.bytesPerSector, free, geometry_.clusterCount}};
}

DosResult<ClusterForecast> FatVolume::forecast(std::span<const DosName> directory,
                                               const DosName& name, std::uint32_t size) {
  FatView fat(*device_, geometry_);
  std::uint64_t have = 0;
  auto slots = findEntry(*device_, geometry_, fat, directory, name);
  if (slots.ok()) {
    have = walkChain(fat, geometry_, startCluster(geometry_, slots.value.entry.data())).clusters.size();
  } else if (slots.error != DosError::FileNotFound) {
    return {slots.error};
  }
  const std::uint64_t bpc = geometry_.bytesPerCluster();
  const std::uint64_t needed = bpc == 0 ? 0 : (std::uint64_t{size} + bpc - 1) / bpc;
  ClusterForecast result;
  result.fits = true;
  if (needed > have) {
    const auto fresh = findFreeClusters(fat, geometry_, needed - have, spared_);
    result.fits = fresh.size() == needed - have;
    for (std::uint32_t c : fresh)
      if (spared_ && spared_->spares(c)) result.claimed.push_back(c);
  }
  if (fat.failed()) return {DosError::ReadFault};
  return {DosError::None, std::move(result)};
}

}  // namespace platform
