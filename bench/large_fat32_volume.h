#pragma once
// The large FAT32 volume of the benchmarks: a sparse 32 GiB image, 32 KB clusters, two FATs of
// 8,191 sectors, the root a chain from cluster 2 holding the volume label. 5,000 directories
// form a tree five levels deep (directory d, numbered from 1 breadth first, lies in directory
// (d - 1) / 8, 0 being the root; every tenth has a long name) and hold 200,000 files of one or
// two clusters, every fifth with a long name. D0001 holds 4,001 of them, a directory of seven
// clusters; the others 39 or 40. Deleted files, their clusters free: 30 in the root
// (XFILE000.TXT ...) and two in every 25th directory, one of them with its long name deleted too.
//
// Written at byte level in well under a second: the boot sector and its backup, the FS
// information sector (free count and next-free hint right), both FATs and the used part of each
// directory's clusters. The files' data is never written; the image's holes read as zeros.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace largefat32 {

constexpr std::uint32_t sectorBytes = 512;
constexpr std::uint32_t spc = 64;
constexpr std::uint32_t clusterBytes = sectorBytes * spc;
constexpr std::uint32_t totalSectors = 67'108'864;  // 32 GiB
constexpr std::uint32_t reservedSectors = 32;
constexpr std::uint32_t fatCount = 2;
constexpr std::uint32_t rootCluster = 2;
constexpr std::uint32_t fsInfoSector = 1, backupBootSector = 6;

// The fewest FAT sectors that hold an entry for every cluster the rest of the volume gives.
constexpr std::uint32_t fatSectors() {
  std::uint32_t n = 1;
  while (n * (sectorBytes / 4) < (totalSectors - reservedSectors - fatCount * n) / spc + 2) ++n;
  return n;
}
constexpr std::uint32_t sectorsPerFat = fatSectors();
constexpr std::uint32_t firstData = reservedSectors + fatCount * sectorsPerFat;
constexpr std::uint32_t clusterCount = (totalSectors - firstData) / spc;
static_assert(clusterCount >= 65525, "a FAT32 volume by its cluster count");

constexpr int directories = 5000;
constexpr int fanOut = 8;
constexpr int files = 200'000;
constexpr int bigDirectoryFiles = 4001;  // in D0001
constexpr int rootDeleted = 30;
constexpr int deletedEvery = 25, deletedPerDirectory = 2;
constexpr int deletedEntries = rootDeleted + directories / deletedEvery * deletedPerDirectory;

constexpr std::uint32_t endOfChain = 0x0FFFFFFF;
constexpr std::uint16_t entryDate = 0x5A21, entryTime = 0x6000;  // 2025-01-01 12:00:00

inline void put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void put32(std::uint8_t* p, std::uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

inline off_t sectorOffset(std::uint32_t s) { return static_cast<off_t>(s) * sectorBytes; }
inline off_t clusterOffset(std::uint32_t c) { return sectorOffset(firstData + (c - 2) * spc); }

inline int filesIn(int d) {
  if (d == 0) return 0;
  if (d == 1) return bigDirectoryFiles;
  constexpr int others = directories - 1, share = (files - bigDirectoryFiles) / others;
  constexpr int withOneMore = (files - bigDirectoryFiles) % others;
  return share + (d - 2 < withOneMore ? 1 : 0);
}
inline bool hasLongName(int file) { return file % 5 == 4; }
inline std::uint32_t sizeOf(int d, int file) {
  return 200 + static_cast<std::uint32_t>(file * 7919 + d * 104'729) % 60'000;
}
inline std::uint32_t clustersOf(std::uint32_t size) { return (size + clusterBytes - 1) / clusterBytes; }

// An 11-byte stored name from its base and extension.
inline std::string name11(const std::string& base, const std::string& extension) {
  std::string n(11, ' ');
  std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), n.begin());
  std::copy_n(extension.begin(), std::min<std::size_t>(extension.size(), 3), n.begin() + 8);
  return n;
}
inline std::string numbered(const char* format, int n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// One directory's entries as they are appended, 32 bytes each.
struct DirectoryBytes {
  std::vector<std::uint8_t> bytes;

  std::uint8_t* slot() {
    bytes.resize(bytes.size() + 32, 0);
    return bytes.data() + bytes.size() - 32;
  }
  void shortEntry(const std::string& name, std::uint8_t attribute, std::uint32_t cluster, std::uint32_t size) {
    std::uint8_t* e = slot();
    std::memcpy(e, name.data(), 11);
    e[11] = attribute;
    put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
    put16(e + 22, entryTime);
    put16(e + 24, entryDate);
    put16(e + 26, static_cast<std::uint16_t>(cluster & 0xFFFF));
    put32(e + 28, size);
  }
  // The long-name entries (ASCII name) of the 8.3 name that follows them, last part first.
  void longName(const std::string& name, const std::string& shortName) {
    std::uint8_t sum = 0;
    for (char c : shortName)
      sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
    const std::size_t parts = (name.size() + 12) / 13;
    std::vector<std::uint16_t> chars(parts * 13, 0xFFFF);
    std::copy(name.begin(), name.end(), chars.begin());
    if (name.size() < chars.size()) chars[name.size()] = 0;
    static constexpr int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = parts; k >= 1; --k) {
      std::uint8_t* e = slot();
      e[0] = static_cast<std::uint8_t>(k | (k == parts ? 0x40 : 0));
      e[11] = 0x0F;
      e[13] = sum;
      for (int i = 0; i < 13; ++i) put16(e + at[i], chars[(k - 1) * 13 + i]);
    }
  }
  // Marks the last `count` entries deleted.
  void deleteLast(std::size_t count) {
    for (std::size_t k = 1; k <= count; ++k) bytes[bytes.size() - 32 * k] = 0xE5;
  }
};

inline int parentOf(int d) { return (d - 1) / fanOut; }
inline std::string directoryName(int d) {
  return d % 10 == 0 ? name11(numbered("D%04d~1", d), "") : name11(numbered("D%04d", d), "");
}

// The files of directory d in the order of its entries, deleted ones among them.
struct File {
  std::string name;      // 11 stored bytes
  std::string longName;  // empty: none
  std::uint32_t size = 0;
  bool deleted = false;
};
inline std::vector<File> filesOf(int d) {
  std::vector<File> files;
  for (int f = 0; f < filesIn(d); ++f) {
    if (hasLongName(f))
      files.push_back({name11(numbered("N%05d~1", f), "TXT"), numbered("Notes on item %05d of this folder.txt", f),
                       sizeOf(d, f), false});
    else
      files.push_back({name11(numbered("F%05d", f), "TXT"), "", sizeOf(d, f), false});
  }
  if (d == 0) {
    for (int k = 0; k < rootDeleted; ++k) files.push_back({name11(numbered("XFILE%03d", k), "TXT"), "", 5000, true});
  } else if (d % deletedEvery == 0) {
    files.push_back({name11("OLDFILE", "TXT"), "", 3000, true});
    files.push_back({name11("DRAFT~1", "TXT"), "Draft of the report on it.txt", 40'000, true});
  }
  return files;
}

// The slots directory d needs: the root's volume label or . and .., its subdirectories and
// files, each with its long-name entries.
inline std::uint32_t slotsOf(int d) {
  std::uint32_t n = d == 0 ? 1 : 2;
  for (int c = fanOut * d + 1; c <= std::min(fanOut * d + fanOut, directories); ++c) n += c % 10 == 0 ? 3 : 1;
  for (const File& f : filesOf(d)) n += 1 + static_cast<std::uint32_t>((f.longName.size() + 12) / 13);
  return n;
}

// Writes the image at path.
inline bool writeVolume(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, sectorOffset(totalSectors)) == 0;
  std::vector<std::uint8_t> fat(std::size_t{sectorsPerFat} * sectorBytes, 0);
  auto link = [&](std::uint32_t c, std::uint32_t value) { put32(&fat[4 * c], value); };
  auto chain = [&](std::uint32_t first, std::uint32_t length) {
    for (std::uint32_t c = first; c + 1 < first + length; ++c) link(c, c + 1);
    link(first + length - 1, endOfChain);
  };
  link(0, 0x0FFFFFF8);
  link(1, endOfChain);

  // Clusters handed out as a system copying the tree in takes them, depth first: a directory's
  // own, then its files', then each subdirectory's in turn. Most directories lie above cluster
  // 65,535, as on a card that has been in use.
  std::vector<std::uint32_t> first(directories + 1);
  std::vector<std::vector<std::uint32_t>> starts(directories + 1);  // of filesOf(d), in order
  std::uint32_t next = rootCluster, freedClusters = 0;
  auto allocate = [&](auto& self, int d) -> void {
    const std::uint32_t length = (slotsOf(d) * 32 + clusterBytes - 1) / clusterBytes;
    first[d] = next;
    chain(next, length);
    next += length;
    for (const File& f : filesOf(d)) {
      starts[d].push_back(next);
      if (f.deleted) freedClusters += clustersOf(f.size);
      else chain(next, clustersOf(f.size));
      next += clustersOf(f.size);
    }
    for (int c = fanOut * d + 1; c <= std::min(fanOut * d + fanOut, directories); ++c) self(self, c);
  };
  allocate(allocate, 0);

  for (int d = 0; d <= directories && ok; ++d) {
    DirectoryBytes dir;
    if (d == 0) {
      dir.shortEntry(name11("BENCH32", ""), 0x08, 0, 0);
    } else {
      dir.shortEntry(name11(".", ""), 0x10, first[d], 0);
      dir.shortEntry(name11("..", ""), 0x10, parentOf(d) == 0 ? 0 : first[parentOf(d)], 0);
    }
    for (int c = fanOut * d + 1; c <= std::min(fanOut * d + fanOut, directories); ++c) {
      if (c % 10 == 0) dir.longName(numbered("Folder %04d of the tree", c), directoryName(c));
      dir.shortEntry(directoryName(c), 0x10, first[c], 0);
    }
    const std::vector<File> files = filesOf(d);
    for (std::size_t k = 0; k < files.size(); ++k) {
      const File& f = files[k];
      if (!f.longName.empty()) dir.longName(f.longName, f.name);
      dir.shortEntry(f.name, 0x20, starts[d][k], f.size);
      if (f.deleted) dir.deleteLast(f.longName.empty() ? 1 : 1 + (f.longName.size() + 12) / 13);
    }
    const std::size_t used = (dir.bytes.size() + sectorBytes - 1) / sectorBytes * sectorBytes;
    dir.bytes.resize(used, 0);
    ok = ::pwrite(fd, dir.bytes.data(), used, clusterOffset(first[d])) == static_cast<ssize_t>(used);
  }
  ok = ok && next < clusterCount + 2;

  std::vector<std::uint8_t> boot(sectorBytes, 0);
  boot[0] = 0xEB; boot[1] = 0x58; boot[2] = 0x90;
  std::memcpy(&boot[3], "MSWIN4.1", 8);
  put16(&boot[11], sectorBytes);
  boot[13] = spc;
  put16(&boot[14], reservedSectors);
  boot[16] = fatCount;
  boot[21] = 0xF8;
  put16(&boot[24], 63);
  put16(&boot[26], 255);
  put32(&boot[32], totalSectors);
  put32(&boot[36], sectorsPerFat);
  put32(&boot[44], rootCluster);
  put16(&boot[48], fsInfoSector);
  put16(&boot[50], backupBootSector);
  boot[64] = 0x80;
  boot[66] = 0x29;
  put32(&boot[67], 0x32B3A5C1);
  std::memcpy(&boot[71], "BENCH32    FAT32   ", 19);
  boot[510] = 0x55; boot[511] = 0xAA;

  std::vector<std::uint8_t> info(sectorBytes, 0);
  put32(&info[0], 0x41615252);
  put32(&info[484], 0x61417272);
  put32(&info[488], clusterCount - (next - 2 - freedClusters));
  put32(&info[492], next);
  put32(&info[508], 0xAA550000);

  for (std::uint32_t at : {0u, backupBootSector})
    ok = ok && ::pwrite(fd, boot.data(), sectorBytes, sectorOffset(at)) == sectorBytes &&
         ::pwrite(fd, info.data(), sectorBytes, sectorOffset(at + fsInfoSector)) == sectorBytes;
  for (std::uint32_t copy = 0; copy < fatCount; ++copy)
    ok = ok && ::pwrite(fd, fat.data(), fat.size(), sectorOffset(reservedSectors + copy * sectorsPerFat)) ==
                   static_cast<ssize_t>(fat.size());
  return ::close(fd) == 0 && ok;
}

struct Volume {
  std::filesystem::path path;
  bool written = false;
  explicit Volume(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    path = std::filesystem::path(tmp ? tmp : "/tmp") / (name + "_" + std::to_string(::getpid()) + ".img");
    written = writeVolume(path);
  }
  ~Volume() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
};

}  // namespace largefat32
