#include "tests/support/volume_builder.h"

#include <algorithm>
#include <stdexcept>

namespace volumebuilder {

Layout Layout::fat16(std::uint32_t totalSectors, std::uint8_t spc, std::uint16_t rootEntries) {
  Layout l;
  l.sectorsPerCluster = spc;
  l.totalSectors = totalSectors;
  l.rootEntries = rootEntries;
  l.media = 0xF8;
  l.fatType = 16;
  std::uint32_t clusters = totalSectors / spc + 2;
  l.sectorsPerFat = static_cast<std::uint16_t>((clusters * 2 + 511) / 512);
  return l;
}

std::string storedName(const std::string& name) {
  std::string out(11, ' ');
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), out.begin());
  std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), out.begin() + 8);
  return out;
}

Entry file(const std::string& name, std::uint16_t cluster, std::uint32_t size, std::uint8_t attribute) {
  Entry e;
  e.name = name;
  e.startCluster = cluster;
  e.size = size;
  e.attribute = attribute;
  return e;
}

Entry directory(const std::string& name, std::uint16_t cluster) { return file(name, cluster, 0, 0x10); }

Entry deleted(Entry e) {
  e.firstByte = 0xE5;
  return e;
}

VolumeBuilder::VolumeBuilder(const Layout& layout) : layout_(layout) {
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
  if (layout.totalSectors <= 0xFFFF) {
    put16(19, static_cast<std::uint16_t>(layout.totalSectors));
  } else {
    put16(19, 0);
    put32(32, layout.totalSectors);
  }
  put8(21, layout.media);
  put16(22, layout.sectorsPerFat);
  if (bytes_.size() >= 512) {
    put8(510, 0x55);
    put8(511, 0xAA);
  }
  // Reserved FAT entries: media descriptor and fill.
  setFat(0, static_cast<std::uint16_t>((layout.fatType == 16 ? 0xFF00 : 0x0F00) | layout.media));
  setFat(1, layout.fatType == 16 ? 0xFFFF : 0x0FFF);
}

std::uint32_t VolumeBuilder::firstRootSector() const {
  return layout_.reservedSectors + std::uint32_t{layout_.fatCount} * layout_.sectorsPerFat;
}

std::uint32_t VolumeBuilder::firstDataSector() const {
  return firstRootSector() + (std::uint32_t{layout_.rootEntries} * 32) / layout_.bytesPerSector;
}

std::uint64_t VolumeBuilder::clusterOffset(std::uint32_t cluster) const {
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
  for (int k = 0; k < layout_.fatCount; ++k) {
    if (copy >= 0 && k != copy) continue;
    std::uint64_t base = sectorOffset(layout_.reservedSectors + k * layout_.sectorsPerFat);
    if (layout_.fatType == 16) {
      put16(base + 2 * cluster, value);
    } else {
      std::uint64_t at = base + cluster * 3 / 2;
      std::uint16_t word = static_cast<std::uint16_t>(bytes_.at(at) | (bytes_.at(at + 1) << 8));
      word = (cluster & 1) ? static_cast<std::uint16_t>((word & 0x000F) | (value << 4))
                           : static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
      put16(at, word);
    }
  }
}

std::uint16_t VolumeBuilder::fat(std::uint32_t cluster, int copy) const {
  std::uint64_t base = sectorOffset(layout_.reservedSectors + copy * layout_.sectorsPerFat);
  if (layout_.fatType == 16) return static_cast<std::uint16_t>(bytes_.at(base + 2 * cluster) | (bytes_.at(base + 2 * cluster + 1) << 8));
  std::uint64_t at = base + cluster * 3 / 2;
  std::uint16_t word = static_cast<std::uint16_t>(bytes_.at(at) | (bytes_.at(at + 1) << 8));
  return (cluster & 1) ? static_cast<std::uint16_t>(word >> 4) : static_cast<std::uint16_t>(word & 0x0FFF);
}

void VolumeBuilder::chain(std::initializer_list<std::uint16_t> clusters) {
  const std::uint16_t* c = clusters.begin();
  for (std::size_t i = 0; i + 1 < clusters.size(); ++i) setFat(c[i], c[i + 1]);
  if (clusters.size() > 0) setFat(c[clusters.size() - 1], layout_.fatType == 16 ? 0xFFFF : 0x0FFF);
}

std::uint64_t VolumeBuilder::entryOffset(std::uint16_t directoryCluster, std::uint32_t index) const {
  std::uint64_t at = std::uint64_t{index} * 32;
  if (directoryCluster == 0) return sectorOffset(firstRootSector()) + at;
  std::uint32_t cluster = directoryCluster;
  for (std::uint64_t skip = at / clusterBytes(); skip > 0; --skip) cluster = fat(cluster);
  return clusterOffset(cluster) + at % clusterBytes();
}

void VolumeBuilder::entry(std::uint16_t directoryCluster, std::uint32_t index, const Entry& e) {
  std::uint64_t at = entryOffset(directoryCluster, index);
  std::string stored = e.name == "." || e.name == ".." ? (e.name + std::string(11 - e.name.size(), ' ')) : storedName(e.name);
  for (int i = 0; i < 11; ++i) put8(at + i, static_cast<std::uint8_t>(stored[i]));
  if (e.firstByte >= 0) put8(at, static_cast<std::uint8_t>(e.firstByte));
  put8(at + 11, e.attribute);
  put16(at + 22, e.time);
  put16(at + 24, e.date);
  put16(at + 26, e.startCluster);
  put32(at + 28, e.size);
}

std::uint16_t VolumeBuilder::makeDirectory(std::uint16_t parentCluster, std::uint32_t index,
                                           const std::string& name, std::uint16_t cluster) {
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
    std::size_t at = 446 + 16 * i;
    disk[at + 4] = p.type;
    for (int b = 0; b < 4; ++b) {
      disk[at + 8 + b] = static_cast<std::uint8_t>(p.firstSector >> (8 * b));
      disk[at + 12 + b] = static_cast<std::uint8_t>(p.sectorCount >> (8 * b));
    }
    std::uint64_t start = std::uint64_t{p.firstSector} * 512;
    std::size_t n = std::min<std::uint64_t>(p.content.size(), disk.size() > start ? disk.size() - start : 0);
    std::copy_n(p.content.begin(), n, disk.begin() + static_cast<std::ptrdiff_t>(start));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

}  // namespace volumebuilder
