// Tree scan and listing of every directory of a large FAT16 volume (a sparse 2 GB image, 32 KB
// clusters, 256 directories of 1,000 entries each), against plain pread of the same sectors.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/drive_context.h"

namespace {

constexpr std::uint32_t sectorBytes = 512;
constexpr std::uint32_t spc = 64;
constexpr std::uint32_t clusterBytes = sectorBytes * spc;
constexpr std::uint32_t totalSectors = 4190000;
constexpr std::uint32_t sectorsPerFat = 256;
constexpr std::uint32_t rootEntries = 512;
constexpr std::uint32_t firstRoot = 1 + 2 * sectorsPerFat;
constexpr std::uint32_t firstData = firstRoot + rootEntries * 32 / sectorBytes;
constexpr int directories = 256;
constexpr int entriesPerDirectory = 1000;

void put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void put32(std::uint8_t* p, std::uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

void entry(std::uint8_t* e, const std::string& name, std::uint8_t attribute, std::uint16_t cluster, std::uint32_t size) {
  std::memset(e, ' ', 11);
  std::memcpy(e, name.data(), std::min<std::size_t>(name.size(), 11));
  e[11] = attribute;
  put16(e + 22, 0x7A4F);
  put16(e + 24, 0x1AB1);
  put16(e + 26, cluster);
  put32(e + 28, size);
}

off_t sectorOffset(std::uint32_t s) { return static_cast<off_t>(s) * sectorBytes; }
off_t clusterOffset(std::uint32_t c) { return sectorOffset(firstData + (c - 2) * spc); }

struct Volume {
  std::filesystem::path path;
  Volume() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::filesystem::path(tmp ? tmp : "/tmp") / ("disk_scan_bench_" + std::to_string(::getpid()) + ".img");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ::ftruncate(fd, sectorOffset(totalSectors));
    std::vector<std::uint8_t> boot(sectorBytes, 0);
    boot[0] = 0xEB; boot[1] = 0x3C; boot[2] = 0x90;
    put16(&boot[11], sectorBytes); boot[13] = spc; put16(&boot[14], 1); boot[16] = 2;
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
      put16(&fat[2 * dirCluster], 0xFFFF);
      entry(&root[32 * d], "DIR" + std::to_string(d), 0x10, dirCluster, 0);
      std::fill(cluster.begin(), cluster.end(), 0);
      entry(&cluster[0], ".", 0x10, dirCluster, 0);
      entry(&cluster[32], "..", 0x10, 0, 0);
      for (int i = 0; i < entriesPerDirectory; ++i) {
        std::uint8_t* e = &cluster[32 * (i + 2)];
        std::uint16_t start = nextFile;
        nextFile = static_cast<std::uint16_t>(nextFile + 1 > 65000 ? 2 + directories : nextFile + 1);
        entry(e, "F" + std::to_string(i) + "     TXT", 0x20, start, 1000);
        if (i % 2) e[0] = 0xE5;
        else put16(&fat[2 * start], 0xFFFF);
      }
      ::pwrite(fd, cluster.data(), cluster.size(), clusterOffset(dirCluster));
    }
    ::pwrite(fd, fat.data(), fat.size(), sectorOffset(1));
    ::pwrite(fd, fat.data(), fat.size(), sectorOffset(1 + sectorsPerFat));
    ::pwrite(fd, root.data(), root.size(), sectorOffset(firstRoot));
    ::close(fd);
  }
  ~Volume() { std::filesystem::remove(path); }
};

Volume& volume() {
  static Volume v;
  return v;
}

void BM_ScanAndListEveryDirectory(benchmark::State& state) {
  std::string error;
  std::vector<platform::DriveSpec> specs = {{'C', volume().path.string(), 0, true}};
  auto drives = platform::Drives::open(specs, {}, error);
  if (!drives) {
    state.SkipWithError(error.c_str());
    return;
  }
  disk::DiskAccess disk(*drives);
  disk::DirectoryTree tree(512);
  disk::EntryLists lists(1024);
  std::int64_t entries = 0;
  for (auto _ : state) {
    std::int32_t count = tree.capacity();
    disk.openDriveAndScanTree('C', tree, count);
    if (count != directories + 1) state.SkipWithError("scan failed");
    for (std::int32_t k = 0; k < count; ++k) {
      std::int32_t n = lists.capacity();
      disk.listDirectoryEntries(1, tree.sectors[k], n, lists);
      entries += n;
    }
    disk.closeDrive();
  }
  state.counters["entries"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

// The same sectors with plain pread: boot sector, FAT copy 1, the root twice, each directory
// cluster twice (once by the scan, once by its listing).
void BM_RawPreadOfTheSameSectors(benchmark::State& state) {
  int fd = ::open(volume().path.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(sectorsPerFat * sectorBytes);
  for (auto _ : state) {
    ::pread(fd, buffer.data(), sectorBytes, 0);
    ::pread(fd, buffer.data(), sectorsPerFat * sectorBytes, sectorOffset(1));
    for (int pass = 0; pass < 2; ++pass) ::pread(fd, buffer.data(), rootEntries * 32, sectorOffset(firstRoot));
    for (int d = 0; d < directories; ++d)
      for (int pass = 0; pass < 2; ++pass) ::pread(fd, buffer.data(), clusterBytes, clusterOffset(2 + d));
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
}

}  // namespace

BENCHMARK(BM_ScanAndListEveryDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreadOfTheSameSectors)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
