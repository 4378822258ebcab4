/*
 * Builds FAT12, FAT16 and FAT32 volumes as a byte array in memory, and whole disks with a
 * partition table around them. The constructor writes the boot sector and the reserved FAT
 * entries; later calls add files, directories and deletions by changing FAT entries, 32-byte
 * directory slots and cluster contents directly. All positions derive from the layout, through the
 * first root sector, the first data sector and the cluster offset. The FAT in the array is the
 * only record of which clusters are taken, so a cluster must be marked there before the next one
 * is allocated. Directory cluster 0 stands for the root throughout.
 */
#include "tests/support/volume_builder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "disk/long_names.h"

namespace volumebuilder {

Layout Layout::fat16(std::uint32_t totalSectors, std::uint8_t spc, std::uint16_t rootEntries) {
  Layout l;
  l.sectorsPerCluster = spc;
  l.totalSectors = totalSectors;
  l.rootEntries = rootEntries;
  l.media = 0xF8;
  l.fatType = 16;
  // Two extra entries cover the reserved numbers 0 and 1. Dividing the whole volume, not just its
  // data area, makes the FAT a little larger than needed. With 20000 sectors and 4 per cluster:
  // 5002 entries, 10004 bytes, 20 sectors.
  std::uint32_t clusters = totalSectors / spc + 2;
  l.sectorsPerFat = static_cast<std::uint16_t>((clusters * 2 + 511) / 512);
  return l;
}

Layout Layout::fat32(std::uint32_t totalSectors, std::uint8_t spc) {
  Layout l;
  l.sectorsPerCluster = spc;
  l.totalSectors = totalSectors;
  // The reserved area must hold the FS information sector at 1 and the backup pair at 6 and 7.
  l.reservedSectors = 32;
  // On FAT32 the root is an ordinary cluster chain, so there is no fixed root area and the data
  // area follows the FATs directly.
  l.rootEntries = 0;
  l.media = 0xF8;
  l.fatType = 32;
  std::uint32_t clusters = totalSectors / spc + 2;
  l.sectorsPerFat = static_cast<std::uint16_t>((clusters * 4 + 511) / 512);
  return l;
}

std::string storedName(const std::string& name) {
  // Blanks fill whatever the name leaves over: "AB.C" becomes AB, six blanks, C, two blanks. The
  // split is at the first dot, longer parts are cut to 8 and 3, and case is kept.
  std::string out(11, ' ');
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), out.begin());
  std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), out.begin() + 8);
  return out;
}

Entry file(const std::string& name, std::uint32_t cluster, std::uint32_t size, std::uint8_t attribute) {
  Entry e;
  e.name = name;
  // The cluster number is stored in two halves: 0x00012345 gives 0x2345 here and 1 in the high
  // word.
  e.startCluster = static_cast<std::uint16_t>(cluster);
  e.startClusterHigh = static_cast<std::uint16_t>(cluster >> 16);
  e.size = size;
  e.attribute = attribute;
  return e;
}

Entry directory(const std::string& name, std::uint32_t cluster) { return file(name, cluster, 0, 0x10); }

Entry deleted(Entry e) {
  // Only the first byte of the stored name changes; start cluster and size stay readable in the
  // entry.
  e.firstByte = 0xE5;
  return e;
}

Entry deletedByWindows(Entry e) {
  // Without the high word, a start cluster above 0xFFFF can no longer be read from the entry
  // alone.
  e.startClusterHigh = 0;
  return deleted(e);
}

VolumeBuilder::VolumeBuilder(const Layout& layout) : layout_(layout) {
  // imageBytes makes the array shorter or longer than the volume its boot sector describes.
  std::uint64_t size = layout.imageBytes ? layout.imageBytes : std::uint64_t{layout.totalSectors} * layout.bytesPerSector;
  bytes_.assign(size, 0);
  // Boot sector: jump, OEM name, BPB, signature.
  put8(0, 0xEB);
  put8(1, 0x3C);
  put8(2, 0x90);
  std::string oem = "TESTVOL ";
  std::copy(oem.begin(), oem.end(), bytes_.begin() + 3);
  put16(11, layout.bytesPerSector);
  put8(13, layout.sectorsPerCluster);
  put16(14, layout.reservedSectors);
  put8(16, layout.fatCount);
  put16(17, layout.rootEntries);
  // The 16-bit field holds up to 65535 sectors; from 65536 on it is 0 and the 32-bit field at 32
  // counts.
  if (layout.totalSectors <= 0xFFFF) {
    put16(19, static_cast<std::uint16_t>(layout.totalSectors));
  } else {
    put16(19, 0);
    put32(32, layout.totalSectors);
  }
  put8(21, layout.media);
  if (layout.fatType == 32) {
    // A zero here tells readers to take the FAT size from the 32-bit field at 36.
    put16(22, 0);
    put32(36, layout.sectorsPerFat);
    put32(44, layout.rootCluster);
    put16(48, 1);  // FS information sector
    put16(50, 6);  // backup boot sector
    put8(66, 0x29);
    put32(67, 0x12345678);
    std::string tail = "NO NAME    FAT32   ";
    std::copy(tail.begin(), tail.end(), bytes_.begin() + 71);
  } else {
    put16(22, layout.sectorsPerFat);
  }
  // Extended boot record: signature, serial, no label, the FAT type's name.
  if (layout.fatType != 32 && bytes_.size() >= 62) {
    put8(38, 0x29);
    put32(39, 0x12345678);
    std::string tail = std::string("NO NAME    ") + (layout.fatType == 16 ? "FAT16   " : "FAT12   ");
    std::copy(tail.begin(), tail.end(), bytes_.begin() + 43);
  }
  if (bytes_.size() >= 512) {
    put8(510, 0x55);
    put8(511, 0xAA);
  }
  // Reserved FAT entries: media descriptor and fill.
  if (layout.fatType == 32) {
    setFatEntry(0, 0x0FFFFF00 | layout.media);
    setFatEntry(1, 0x0FFFFFFF);
    // The root starts as one cluster. Marking it now keeps allocate() from giving it to a file.
    setFatEntry(layout.rootCluster, endMark());
    const std::uint64_t info = sectorOffset(1);
    put32(info, 0x41615252);
    put32(info + 484, 0x61417272);
    // All ones in the free count and the next-free hint mean unknown, so both stay valid while
    // clusters are allocated and freed later.
    put32(info + 488, 0xFFFFFFFF);
    put32(info + 492, 0xFFFFFFFF);
    put32(info + 508, 0xAA550000);
    // The backup boot sector and its FS information sector, as they were written.
    std::copy_n(bytes_.begin(), 2 * 512, bytes_.begin() + static_cast<std::ptrdiff_t>(sectorOffset(6)));
    return;
  }
  // The media byte fills the low eight bits: 0xF8 gives 0xFFF8 on FAT16 and 0x0FF8 on FAT12.
  setFat(0, static_cast<std::uint16_t>((layout.fatType == 16 ? 0xFF00 : 0x0F00) | layout.media));
  setFat(1, layout.fatType == 16 ? 0xFFFF : 0x0FFF);
}

std::uint32_t VolumeBuilder::firstRootSector() const {
  return layout_.reservedSectors + std::uint32_t{layout_.fatCount} * layout_.sectorsPerFat;
}

std::uint32_t VolumeBuilder::firstDataSector() const {
  // For example, 224 entries of 32 bytes take 14 sectors of 512. The division rounds down, so the
  // root entries should fill whole sectors.
  return firstRootSector() + (std::uint32_t{layout_.rootEntries} * 32) / layout_.bytesPerSector;
}

std::uint64_t VolumeBuilder::clusterOffset(std::uint32_t cluster) const {
  // The data area begins with cluster 2: with 4 sectors per cluster, cluster 5 lies 12 sectors
  // into it.
  return sectorOffset(firstDataSector() + (cluster - 2) * layout_.sectorsPerCluster);
}

void VolumeBuilder::put16(std::uint64_t offset, std::uint16_t v) {
  put8(offset, static_cast<std::uint8_t>(v));
  put8(offset + 1, static_cast<std::uint8_t>(v >> 8));
}

void VolumeBuilder::put32(std::uint64_t offset, std::uint32_t v) {
  put16(offset, static_cast<std::uint16_t>(v));
  put16(offset + 2, static_cast<std::uint16_t>(v >> 16));
}

void VolumeBuilder::setFat(std::uint32_t cluster, std::uint16_t value, int copy) {
  // A 16-bit value cannot carry the FAT32 end mark, so end marks go through setFatEntry().
  setFatEntry(cluster, value, copy);
}

std::uint16_t VolumeBuilder::fat(std::uint32_t cluster, int copy) const {
  return static_cast<std::uint16_t>(fatEntry(cluster, copy));
}

std::uint32_t VolumeBuilder::endMark() const {
  return layout_.fatType == 32 ? 0x0FFFFFFF : layout_.fatType == 16 ? 0xFFFF : 0x0FFF;
}

void VolumeBuilder::setFatEntry(std::uint32_t cluster, std::uint32_t value, int copy) {
  for (int k = 0; k < layout_.fatCount; ++k) {
    // A negative copy writes all FATs; a number from 0 writes that one alone and can leave the
    // copies different.
    if (copy >= 0 && k != copy) continue;
    std::uint64_t base = sectorOffset(layout_.reservedSectors + k * layout_.sectorsPerFat);
    if (layout_.fatType == 32) {
      const std::uint64_t at = base + 4 * std::uint64_t{cluster};
      // A FAT32 entry has 28 bits; the top four are reserved and keep what the array already
      // holds.
      put32(at, (value & 0x0FFFFFFF) | (std::uint32_t{bytes_.at(at + 3)} & 0xF0) << 24);
    } else if (layout_.fatType == 16) {
      put16(base + 2 * cluster, static_cast<std::uint16_t>(value));
    } else {
      // A FAT12 entry takes one and a half bytes, so two share a byte. Cluster 4 starts at byte 6
      // and uses the low 12 bits of the word there; cluster 5 starts at byte 7 and uses the high
      // 12. The mask keeps the neighbour's four bits.
      std::uint64_t at = base + cluster * 3 / 2;
      std::uint16_t word = static_cast<std::uint16_t>(bytes_.at(at) | (bytes_.at(at + 1) << 8));
      word = (cluster & 1) ? static_cast<std::uint16_t>((word & 0x000F) | (value << 4))
                           : static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
      put16(at, word);
    }
  }
}

std::uint32_t VolumeBuilder::fatEntry(std::uint32_t cluster, int copy) const {
  std::uint64_t base = sectorOffset(layout_.reservedSectors + copy * layout_.sectorsPerFat);
  if (layout_.fatType == 32) {
    const std::uint64_t at = base + 4 * std::uint64_t{cluster};
    return (bytes_.at(at) | bytes_.at(at + 1) << 8 | bytes_.at(at + 2) << 16 |
            std::uint32_t{bytes_.at(at + 3)} << 24) & 0x0FFFFFFF;
  }
  if (layout_.fatType == 16) return static_cast<std::uint16_t>(bytes_.at(base + 2 * cluster) | (bytes_.at(base + 2 * cluster + 1) << 8));
  std::uint64_t at = base + cluster * 3 / 2;
  std::uint16_t word = static_cast<std::uint16_t>(bytes_.at(at) | (bytes_.at(at + 1) << 8));
  return (cluster & 1) ? static_cast<std::uint16_t>(word >> 4) : static_cast<std::uint16_t>(word & 0x0FFF);
}

void VolumeBuilder::chain(std::initializer_list<std::uint16_t> clusters) {
  const std::uint16_t* c = clusters.begin();
  // {2, 3, 7} links 2 to 3 and 3 to 7, and 7 gets the end mark below. The test i + 1 < size also
  // keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < clusters.size(); ++i) setFat(c[i], c[i + 1]);
  if (clusters.size() > 0) setFatEntry(c[clusters.size() - 1], endMark());
}

std::uint64_t VolumeBuilder::entryOffset(std::uint32_t directoryCluster, std::uint32_t index) const {
  std::uint64_t at = std::uint64_t{index} * 32;
  // The FAT12 and FAT16 root is one contiguous area outside the clusters, so no chain has to be
  // followed.
  if (directoryCluster == 0 && layout_.fatType != 32) return sectorOffset(firstRootSector()) + at;
  std::uint32_t cluster = directoryCluster == 0 ? layout_.rootCluster : directoryCluster;
  // Steps along the chain to the cluster holding the entry. With 512-byte clusters, entry 20 is at
  // byte 640: one step, then offset 128. The chain must be long enough, as its end is not checked
  // here.
  for (std::uint64_t skip = at / clusterBytes(); skip > 0; --skip) cluster = fatEntry(cluster);
  return clusterOffset(cluster) + at % clusterBytes();
}

void VolumeBuilder::entry(std::uint32_t directoryCluster, std::uint32_t index, const Entry& e) {
  std::uint64_t at = entryOffset(directoryCluster, index);
  // storedName() would split "." and ".." at the dot and lose it, so these two are padded
  // directly.
  std::string stored = e.name == "." || e.name == ".." ? (e.name + std::string(11 - e.name.size(), ' ')) : storedName(e.name);
  for (int i = 0; i < 11; ++i) put8(at + i, static_cast<std::uint8_t>(stored[i]));
  // Has to follow the name, whose first character it replaces.
  if (e.firstByte >= 0) put8(at, static_cast<std::uint8_t>(e.firstByte));
  put8(at + 11, e.attribute);
  put16(at + 22, e.time);
  put16(at + 24, e.date);
  put16(at + 26, e.startCluster);
  if (layout_.fatType == 32) put16(at + 20, e.startClusterHigh);
  put32(at + 28, e.size);
}

std::uint32_t VolumeBuilder::clusterLimit() const {
  // The result is one past the highest usable cluster number, hence the 2 for the reserved
  // numbers.
  std::uint32_t data = (layout_.totalSectors - firstDataSector()) / layout_.sectorsPerCluster + 2;
  // The FAT may have room for fewer clusters than the data area: 9 sectors of FAT12 hold 9 * 4096
  // / 12 = 3072 entries. The smaller number wins.
  std::uint64_t fatEntries = std::uint64_t{layout_.sectorsPerFat} * layout_.bytesPerSector * 8 /
                            (layout_.fatType == 32 ? 32 : layout_.fatType);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(data, fatEntries));
}

std::uint16_t VolumeBuilder::firstFree(std::uint32_t from) const {
  // From `from` to the end, then from the start (so a search from 2 is plain first-fit).
  for (std::uint32_t k = 0, n = clusterLimit() - 2; k < n; ++k) {
    // The remainder wraps the search around. With 8 clusters (2 to 9) and from = 5 it tries 5 to
    // 9, then 2 to 4. The maximum keeps a start below 2 from underflowing.
    std::uint32_t c = 2 + (std::max<std::uint32_t>(from, 2) - 2 + k) % n;
    if (isFree(c)) return static_cast<std::uint16_t>(c);
  }
  throw std::runtime_error("volume full");
}

std::uint16_t VolumeBuilder::allocate() {
  // This only picks a cluster. The caller must write its FAT entry before the next call, or the
  // search can return the same one again.
  std::uint16_t c = firstFree(allocation_ == Allocation::NextFree ? nextHint_ : 2);
  nextHint_ = c + 1u;
  return c;
}

std::vector<std::uint16_t> VolumeBuilder::chainOf(std::uint16_t start) const {
  std::vector<std::uint16_t> out;
  // The eight highest values all end a chain: on FAT16 that is 0xFFF8 to 0xFFFF.
  std::uint32_t end = endMark() - 7;
  // The size limit ends a chain that loops back on itself; a number outside the data area ends it
  // too. A start of 0 gives an empty list.
  for (std::uint32_t c = start; c >= 2 && c < clusterLimit() && out.size() < clusterLimit(); c = fatEntry(c)) {
    out.push_back(static_cast<std::uint16_t>(c));
    // The cluster is already in the list at this point, so a start whose own entry is 0 still
    // counts as a chain of one.
    if (fatEntry(c) >= end || fatEntry(c) == 0) break;
  }
  return out;
}

std::uint32_t VolumeBuilder::directorySlots(std::uint16_t directoryCluster) const {
  if (directoryCluster == 0 && layout_.fatType != 32) return layout_.rootEntries;
  const std::uint32_t first = directoryCluster == 0 ? layout_.rootCluster : directoryCluster;
  return static_cast<std::uint32_t>(chainOf(static_cast<std::uint16_t>(first)).size() * (clusterBytes() / 32));
}

std::vector<std::uint8_t> VolumeBuilder::entryBytes(std::uint32_t directoryCluster, std::uint32_t slot) const {
  std::uint64_t at = entryOffset(directoryCluster, slot);
  return {bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.begin() + static_cast<std::ptrdiff_t>(at + 32)};
}

std::uint32_t VolumeBuilder::freeSlots(std::uint16_t directoryCluster, std::uint32_t count) const {
  std::uint32_t slots = directorySlots(directoryCluster);
  std::uint32_t run = 0;
  for (std::uint32_t i = 0; i < slots; ++i) {
    // Only slots that start with 0 count as free. A deleted entry (0xE5) breaks the run, so its
    // bytes survive for later reading. Asked for 3 slots with 5, 6 and 7 free, the run is complete
    // at 7 and the result is 5.
    run = bytes_.at(entryOffset(directoryCluster, i)) == 0 ? run + 1 : 0;
    if (run == count) return i + 1 - count;
  }
  // A directory is not extended when its clusters are full.
  throw std::runtime_error("directory full");
}

std::uint32_t VolumeBuilder::namedEntry(std::uint16_t directoryCluster, std::uint32_t slot,
                                        const std::string& longName, const Entry& e) {
  // Each part holds 13 characters: 13 need one part, 14 need two, and an empty long name needs
  // none, which leaves just the short entry.
  std::uint32_t parts = static_cast<std::uint32_t>((longName.size() + 12) / 13);
  std::string stored = storedName(e.name);
  std::array<std::uint8_t, 11> storedBytes;
  std::copy_n(stored.begin(), 11, storedBytes.begin());
  // Every part carries this checksum of the short name; readers use it to tell which short entry
  // the parts belong to. It is taken from the full name, before firstByte replaces anything.
  std::uint8_t sum = disk::shortNameChecksum(storedBytes);
  // Character positions of one long-name entry: 5, 6 and 2 UCS-2 characters.
  static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Parts are stored last one first. A name of 30 characters gives the ordinals 0x43, 2 and 1,
  // followed by the short entry.
  for (std::uint32_t k = parts; k >= 1; --k) {
    std::uint64_t at = entryOffset(directoryCluster, slot + parts - k);
    for (int i = 0; i < 32; ++i) put8(at + i, 0);
    put8(at, static_cast<std::uint8_t>(k | (k == parts ? 0x40 : 0)));
    put8(at + 11, 0x0F);
    put8(at + 13, sum);
    for (int j = 0; j < 13; ++j) {
      std::size_t pos = (k - 1) * 13 + j;
      // One zero follows the last character and 0xFFFF fills the rest; a name that ends exactly at
      // a part's edge gets neither.
      std::uint16_t ch = pos < longName.size() ? static_cast<std::uint8_t>(longName[pos]) : pos == longName.size() ? 0 : 0xFFFF;
      put16(at + offsets[j], ch);
    }
  }
  entry(directoryCluster, slot + parts, e);
  return slot + parts;
}

std::vector<Written> VolumeBuilder::writeTogether(std::uint16_t directoryCluster, const std::vector<NewFile>& files,
                                                  std::uint32_t runLength) {
  std::vector<Written> out(files.size());
  std::vector<std::uint32_t> remaining(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const NewFile& f = files[i];
    std::uint32_t parts = static_cast<std::uint32_t>((f.longName.size() + 12) / 13);
    Entry e = file(f.name, 0, static_cast<std::uint32_t>(f.content.size()), f.attribute);
    e.date = f.date;
    e.time = f.time;
    // The entry is written at once, with start cluster 0, so the next file's search finds these
    // slots taken.
    out[i].slot = namedEntry(directoryCluster, freeSlots(directoryCluster, parts + 1), f.longName, e);
    // Rounded up to whole clusters; an empty file needs none and keeps start cluster 0.
    remaining[i] = static_cast<std::uint32_t>((f.content.size() + clusterBytes() - 1) / clusterBytes());
  }
  // The files take turns, runLength clusters each, until none needs more. On an empty volume with
  // two files of two clusters and a run of 1, the first gets 2 and 4, the second 3 and 5.
  for (bool any = true; any;) {
    any = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (std::uint32_t run = 0; run < std::max<std::uint32_t>(runLength, 1) && remaining[i] > 0; ++run) {
        std::uint16_t c = allocate();
        if (!out[i].chain.empty()) setFat(out[i].chain.back(), c);
        // The end mark also makes the cluster count as taken for the next allocate().
        setFatEntry(c, endMark());
        out[i].chain.push_back(c);
        --remaining[i];
        any = true;
      }
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& content = files[i].content;
    for (std::size_t k = 0; k < out[i].chain.size(); ++k) {
      std::size_t from = k * clusterBytes();
      // The last cluster is filled only as far as the content goes: 1300 bytes in 512-byte
      // clusters are copied as 512, 512 and 276. The bytes behind them keep their earlier values.
      std::size_t n = std::min<std::size_t>(clusterBytes(), content.size() - from);
      std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(from), n,
                  bytes_.begin() + static_cast<std::ptrdiff_t>(clusterOffset(out[i].chain[k])));
    }
    if (!out[i].chain.empty()) put16(entryOffset(directoryCluster, out[i].slot) + 26, out[i].chain.front());
  }
  return out;
}

std::uint16_t VolumeBuilder::newDirectory(std::uint16_t parentCluster, const std::string& name,
                                          const std::string& longName, std::uint16_t date, std::uint16_t time) {
  std::uint16_t cluster = allocate();
  // Marks the cluster as taken before anything else can ask for one.
  chain({cluster});
  // A reused cluster may hold old data, and only zeroed slots read as free or as the end of the
  // directory.
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(clusterOffset(cluster)), clusterBytes(), 0);
  std::uint32_t parts = static_cast<std::uint32_t>((longName.size() + 12) / 13);
  Entry e = directory(name, cluster);
  e.date = date;
  e.time = time;
  namedEntry(parentCluster, freeSlots(parentCluster, parts + 1), longName, e);
  // The ".." entry carries the parent's cluster, which is 0 when the parent is the root.
  Entry dot = directory(".", cluster), dotdot = directory("..", parentCluster);
  dot.date = dotdot.date = date;
  dot.time = dotdot.time = time;
  entry(cluster, 0, dot);
  entry(cluster, 1, dotdot);
  return cluster;
}

void VolumeBuilder::freeChain(std::uint16_t start) {
  // chainOf() has collected the whole list before the first link is cleared, so clearing cannot
  // cut the walk short.
  for (std::uint16_t c : chainOf(start)) setFat(c, 0);
}

void VolumeBuilder::deleteEntry(std::uint16_t directoryCluster, std::uint32_t slot) {
  std::uint64_t at = entryOffset(directoryCluster, slot);
  // The clusters are freed, but their contents and the start cluster in the entry stay as they
  // are.
  freeChain(static_cast<std::uint16_t>(bytes_.at(at + 26) | bytes_.at(at + 27) << 8));
  put8(at, 0xE5);
  // The long-name parts lie directly before the short entry, so the walk goes backwards. It ends
  // after the part with 0x40, which is stored first, or at a slot that is no live part.
  for (std::uint32_t i = slot; i-- > 0;) {
    std::uint64_t lfn = entryOffset(directoryCluster, i);
    std::uint8_t ordinal = bytes_.at(lfn);
    if (bytes_.at(lfn + 11) != 0x0F || ordinal == 0xE5 || ordinal == 0) break;
    put8(lfn, 0xE5);
    if (ordinal & 0x40) break;
  }
}

void VolumeBuilder::freeTreeBelow(std::uint16_t directoryCluster, int depth) {
  // Bounds the recursion when directories point back to one another.
  if (depth > 64) throw std::runtime_error("tree too deep");
  std::uint32_t slots = directorySlots(directoryCluster);
  for (std::uint32_t i = 0; i < slots; ++i) {
    std::vector<std::uint8_t> e = entryBytes(directoryCluster, i);
    if (e[0] == 0) break;
    // The dot entries have to be skipped, as they lead back to this directory and its parent.
    // Deleted entries, long-name parts and volume labels own no clusters to free here.
    if (e[0] == 0xE5 || e[0] == '.' || e[11] == 0x0F || (e[11] & 0x08)) continue;
    auto start = static_cast<std::uint16_t>(e[26] | e[27] << 8);
    // The subdirectory's own chain is needed to find its slots, so it is freed only after
    // everything below it.
    if (e[11] & 0x10) freeTreeBelow(start, depth + 1);
    freeChain(start);
  }
}

void VolumeBuilder::removeTree(std::uint16_t directoryCluster, std::uint32_t slot) {
  std::vector<std::uint8_t> e = entryBytes(directoryCluster, slot);
  // Only the FAT changes for the tree below; its entries are not marked deleted. The slot must
  // hold a directory.
  freeTreeBelow(static_cast<std::uint16_t>(e[26] | e[27] << 8), 0);
  deleteEntry(directoryCluster, slot);
}

std::uint16_t VolumeBuilder::makeDirectory(std::uint16_t parentCluster, std::uint32_t index,
                                           const std::string& name, std::uint16_t cluster) {
  // The caller chooses slot and cluster; neither is checked for being free, and the cluster's old
  // contents are not cleared.
  entry(parentCluster, index, directory(name, cluster));
  chain({cluster});
  entry(cluster, 0, directory(".", cluster));
  entry(cluster, 1, directory("..", parentCluster));
  return cluster;
}

std::vector<std::uint8_t> diskImage(std::uint32_t totalSectors, const std::vector<PartitionSpec>& partitions) {
  std::vector<std::uint8_t> disk(std::uint64_t{totalSectors} * 512, 0);
  if (partitions.size() > 4) throw std::invalid_argument("at most 4 primary partitions");
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    const PartitionSpec& p = partitions[i];
    // The table starts at byte 446 with 16 bytes per partition, so the second one is at 462.
    std::size_t at = 446 + 16 * i;
    disk[at + 4] = p.type;
    // Both numbers are stored low byte first; the cylinder, head and sector fields stay zero.
    for (int b = 0; b < 4; ++b) {
      disk[at + 8 + b] = static_cast<std::uint8_t>(p.firstSector >> (8 * b));
      disk[at + 12 + b] = static_cast<std::uint8_t>(p.sectorCount >> (8 * b));
    }
    std::uint64_t start = std::uint64_t{p.firstSector} * 512;
    // Content that would run past the end of the disk is cut off there. It is not compared with
    // sectorCount, so it may be shorter or longer than the partition.
    std::size_t n = std::min<std::uint64_t>(p.content.size(), disk.size() > start ? disk.size() - start : 0);
    std::copy_n(p.content.begin(), n, disk.begin() + static_cast<std::ptrdiff_t>(start));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

}  // namespace volumebuilder
