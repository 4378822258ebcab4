// Tree scan and listing of every directory of a large FAT16 volume (a sparse 2 GB image, 32 KB
// clusters, 256 directories of 1,000 entries each, half of them deleted), against plain pread of
// the same sectors. Both run for the same number of iterations, on the warm page cache, and cold:
// the image's pages dropped before each iteration (untimed), as when a disk is first scanned. The
// scan also reports the most memory it held at once (FAT and chunk buffers), counted by the
// global allocation functions below.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/drive_context.h"

// Bytes held through operator new, and the most held since the last reset. A size header in front
// of each block lets operator delete subtract what it frees.
namespace heap {
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
constexpr std::size_t header = alignof(std::max_align_t);

void* take(std::size_t bytes) {
  void* block = std::malloc(bytes + header);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = bytes;
  std::size_t now = held += bytes;
  std::size_t high = peak.load();
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return static_cast<char*>(block) + header;
}

void give(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - header;
  held -= *static_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace heap

void* operator new(std::size_t bytes) {
  if (void* p = heap::take(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return heap::take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return heap::take(bytes); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::give(p); }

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

// An entry with an 8.3 name: base and extension each blank-padded in their own field.
void entry(std::uint8_t* e, const std::string& base, const std::string& extension, std::uint8_t attribute,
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
      entry(&root[32 * d], "DIR" + std::to_string(d), "", 0x10, dirCluster, 0);
      std::fill(cluster.begin(), cluster.end(), 0);
      entry(&cluster[0], ".", "", 0x10, dirCluster, 0);
      entry(&cluster[32], "..", "", 0x10, 0, 0);
      for (int i = 0; i < entriesPerDirectory; ++i) {
        std::uint8_t* e = &cluster[32 * (i + 2)];
        std::uint16_t start = nextFile;
        nextFile = static_cast<std::uint16_t>(nextFile + 1 > 65000 ? 2 + directories : nextFile + 1);
        entry(e, "F" + std::to_string(i), "TXT", 0x20, start, 1000);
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

Volume& volume() {
  static Volume v;
  return v;
}

// The image's pages leave the page cache: before each cold iteration (untimed), and at the start
// of every benchmark, so that each warm run reads the pages in itself and finds them cached the
// same way (how pages were last brought in changes what a copy from the cache costs).
void dropCachedPages() {
  int fd = ::open(volume().path.c_str(), O_RDONLY);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void dropCachedPagesUntimed(benchmark::State& state) {
  state.PauseTiming();
  dropCachedPages();
  state.ResumeTiming();
}

// The FAT, then one chunk buffer for the root and one for the level below it: the most the scan
// may hold; the listing holds one chunk buffer.
constexpr std::size_t memoryBound = sectorsPerFat * sectorBytes + 2 * clusterBytes;

// One scan of the tree and one listing of every directory found; false when the scan failed.
bool scanAndList(disk::DiskAccess& disk, disk::DirectoryTree& tree, disk::EntryLists& lists, std::int32_t mode,
                 std::int64_t& entries) {
  std::int32_t count = tree.capacity();
  disk.openDriveAndScanTree('C', tree, count);
  if (count != directories + 1) return false;
  for (std::int32_t k = 0; k < count; ++k) {
    std::int32_t n = lists.capacity();
    disk.listDirectoryEntries(mode, tree.sectors[k], n, lists);
    entries += n;
  }
  disk.closeDrive();
  return true;
}

// Arguments: the listing mode, 0 deleted entries (each rated on the FAT), 1 live ones; cold 1.
void BM_ScanAndListEveryDirectory(benchmark::State& state) {
  std::string error;
  std::vector<platform::DriveMapping> mappings = {{'C', volume().path.string(), 0, true}};
  auto drives = platform::Drives::open(mappings, {}, error);
  if (!drives) {
    state.SkipWithError(error.c_str());
    return;
  }
  dropCachedPages();
  disk::DiskAccess disk(*drives);
  disk::DirectoryTree tree(512);
  disk::EntryLists lists(1024);
  const auto mode = static_cast<std::int32_t>(state.range(0));
  const bool cold = state.range(1) != 0;

  // One untimed run for the memory: what the walk holds beyond the lists its caller owns.
  std::int64_t entries = 0;
  std::size_t before = heap::held;
  heap::peak = before;
  if (!scanAndList(disk, tree, lists, mode, entries)) {
    state.SkipWithError("scan failed");
    return;
  }
  state.counters["peak_bytes"] = static_cast<double>(heap::peak - before);
  state.counters["bound_bytes"] = static_cast<double>(memoryBound);

  entries = 0;
  for (auto _ : state) {
    if (cold) dropCachedPagesUntimed(state);
    if (!scanAndList(disk, tree, lists, mode, entries)) state.SkipWithError("scan failed");
  }
  state.counters["entries"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

// The same sectors in the same order with plain pread: boot sector, FAT copy 1, then the root and
// every directory cluster once for the scan and once more for the listings. Argument: cold 1.
void BM_RawPreadOfTheSameSectors(benchmark::State& state) {
  int fd = ::open(volume().path.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(sectorsPerFat * sectorBytes);
  const bool cold = state.range(0) != 0;
  dropCachedPages();
  for (auto _ : state) {
    if (cold) dropCachedPagesUntimed(state);
    ::pread(fd, buffer.data(), sectorBytes, 0);
    ::pread(fd, buffer.data(), sectorsPerFat * sectorBytes, sectorOffset(1));
    for (int pass = 0; pass < 2; ++pass) {
      ::pread(fd, buffer.data(), rootEntries * 32, sectorOffset(firstRoot));
      for (int d = 0; d < directories; ++d) ::pread(fd, buffer.data(), clusterBytes, clusterOffset(2 + d));
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
}

// The floor of any scan that looks at what it reads: the same preads, and after each directory
// read one pass over its entries that reads the first byte and the attribute of each (as the
// tree walk must, and the listing's selection too), and nothing else.
void BM_RawPreadAndOneLookAtEveryEntry(benchmark::State& state) {
  int fd = ::open(volume().path.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(sectorsPerFat * sectorBytes);
  auto look = [&](std::size_t bytes) {
    unsigned seen = 0;
    for (const std::uint8_t* p = buffer.data(); p != buffer.data() + bytes && p[0] != 0; p += 32) seen += p[11];
    benchmark::DoNotOptimize(seen);
  };
  dropCachedPages();
  for (auto _ : state) {
    ::pread(fd, buffer.data(), sectorBytes, 0);
    ::pread(fd, buffer.data(), sectorsPerFat * sectorBytes, sectorOffset(1));
    for (int pass = 0; pass < 2; ++pass) {
      ::pread(fd, buffer.data(), rootEntries * 32, sectorOffset(firstRoot));
      look(rootEntries * 32);
      for (int d = 0; d < directories; ++d) {
        ::pread(fd, buffer.data(), clusterBytes, clusterOffset(2 + d));
        look(clusterBytes);
      }
    }
  }
  ::close(fd);
}

}  // namespace

// The same number of iterations for each, so that each sees the page cache in the same state.
constexpr int iterations = 400;
BENCHMARK(BM_ScanAndListEveryDirectory)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"mode", "cold"})
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreadOfTheSameSectors)->ArgName("cold")->Arg(0)->Arg(1)->Iterations(iterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreadAndOneLookAtEveryEntry)->Iterations(iterations)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
