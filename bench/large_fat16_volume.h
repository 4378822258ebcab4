/*
 * Builds a FAT16 disk image in a temporary file when a Volume is constructed and removes it when
 * the object is destroyed. The constructor writes each directory's cluster as soon as it is
 * filled, while the FAT and the root directory grow in memory and go to disk after the loop, when
 * their last entries are known. The constants and offset helpers fix the layout, so code that
 * reads or patches the image finds its regions through the same numbers.
 */
#pragma once
// The large FAT16 volume of the benchmarks: a sparse 2 GB image, 32 KB clusters, a FAT of 256
// sectors in two copies, 256 directories (DIR0 ... in the root) of 1,000 entries each, every
// second one deleted (its start cluster free).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace largevolume {

constexpr std::uint32_t sectorBytes = 512;
constexpr std::uint32_t spc = 64;
constexpr std::uint32_t clusterBytes = sectorBytes * spc;
constexpr std::uint32_t totalSectors = 4190000;
constexpr std::uint32_t sectorsPerFat = 256;
constexpr std::uint32_t rootEntries = 512;
constexpr std::uint32_t firstRoot = 1 + 2 * sectorsPerFat;
// The root starts at sector 513 and takes 32 sectors, so data starts at 545. That leaves 65,460
// clusters, below the 65,525 at which a volume counts as FAT32.
constexpr std::uint32_t firstData = firstRoot + rootEntries * 32 / sectorBytes;
constexpr int directories = 256;
constexpr int entriesPerDirectory = 1000;

inline void put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void put32(std::uint8_t* p, std::uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

// An entry with an 8.3 name: base and extension each blank-padded in their own field.
inline void entry(std::uint8_t* e, const std::string& base, const std::string& extension, std::uint8_t attribute,
           std::uint16_t cluster, std::uint32_t size) {
  std::memset(e, ' ', 11);
  std::memcpy(e, base.data(), std::min<std::size_t>(base.size(), 8));
  std::memcpy(e + 8, extension.data(), std::min<std::size_t>(extension.size(), 3));
  e[11] = attribute;
  put16(e + 22, 0x7A4F);
  put16(e + 24, 0x1AB1);
  put16(e + 26, cluster);
  put32(e + 28, size);
}

inline off_t sectorOffset(std::uint32_t s) { return static_cast<off_t>(s) * sectorBytes; }
// Data clusters are numbered from 2, so cluster 2 lies at sector 545 and cluster 3 at 609; a c
// below 2 would wrap around.
inline off_t clusterOffset(std::uint32_t c) { return sectorOffset(firstData + (c - 2) * spc); }

struct Volume {
  std::filesystem::path path;
  explicit Volume(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    path = std::filesystem::path(tmp ? tmp : "/tmp") / (name + "_" + std::to_string(::getpid()) + ".img");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ::ftruncate(fd, sectorOffset(totalSectors));
    std::vector<std::uint8_t> boot(sectorBytes, 0);
    boot[0] = 0xEB; boot[1] = 0x3C; boot[2] = 0x90;
    put16(&boot[11], sectorBytes); boot[13] = spc; put16(&boot[14], 1); boot[16] = 2;
    // The 16-bit sector count stays 0 because 4,190,000 does not fit; the 32-bit field at offset
    // 32 holds it.
    put16(&boot[17], rootEntries); put16(&boot[19], 0); boot[21] = 0xF8; put16(&boot[22], sectorsPerFat);
    put32(&boot[32], totalSectors); boot[510] = 0x55; boot[511] = 0xAA;
    ::pwrite(fd, boot.data(), boot.size(), 0);

    std::vector<std::uint8_t> fat(sectorsPerFat * sectorBytes, 0);
    put16(&fat[0], 0xFFF8); put16(&fat[2], 0xFFFF);
    std::vector<std::uint8_t> root(rootEntries * 32, 0);
    std::vector<std::uint8_t> cluster(clusterBytes);
    std::uint16_t nextFile = 2 + directories;
    for (int d = 0; d < directories; ++d) {
      std::uint16_t dirCluster = static_cast<std::uint16_t>(2 + d);
      // One cluster is enough for a directory: 1,002 entries of 32 bytes are 32,064 of its 32,768
      // bytes.
      put16(&fat[2 * dirCluster], 0xFFFF);
      entry(&root[32 * d], "DIR" + std::to_string(d), "", 0x10, dirCluster, 0);
      // The zeros left after the last entry mark the directory's end.
      std::fill(cluster.begin(), cluster.end(), 0);
      entry(&cluster[0], ".", "", 0x10, dirCluster, 0);
      entry(&cluster[32], "..", "", 0x10, 0, 0);
      for (int i = 0; i < entriesPerDirectory; ++i) {
        std::uint8_t* e = &cluster[32 * (i + 2)];
        std::uint16_t start = nextFile;
        // File starts run from 258, just past the directories, to 65,000 and then begin again at
        // 258, staying inside the volume.
        nextFile = static_cast<std::uint16_t>(nextFile + 1 > 65000 ? 2 + directories : nextFile + 1);
        entry(e, "F" + std::to_string(i), "TXT", 0x20, start, 1000);
        // Deleting overwrites only the first name byte; start cluster and size stay readable.
        if (i % 2) e[0] = 0xE5;
        else put16(&fat[2 * start], 0xFFFF);
      }
      ::pwrite(fd, cluster.data(), cluster.size(), clusterOffset(dirCluster));
    }
    ::pwrite(fd, fat.data(), fat.size(), sectorOffset(1));
    ::pwrite(fd, fat.data(), fat.size(), sectorOffset(1 + sectorsPerFat));
    ::pwrite(fd, root.data(), root.size(), sectorOffset(firstRoot));
    ::fsync(fd);  // only clean pages can be dropped for the cold runs
    ::close(fd);
  }
  ~Volume() { std::filesystem::remove(path); }
};

}  // namespace largevolume
