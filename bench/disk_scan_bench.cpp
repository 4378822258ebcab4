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

#include "bench/large_fat16_volume.h"
#include "disk/claimed_clusters.h"
#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"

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

using namespace largevolume;

Volume& volume() {
  static Volume v("disk_scan_bench");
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

// What each FAT save and each block F7 writes onto a FAT drive reads first: the drive opened,
// every deleted entry gathered with its claims, the drive closed (warm page cache).
void BM_ReadClaimedClusters(benchmark::State& state) {
  std::string error;
  std::vector<platform::DriveMapping> mappings = {{'C', volume().path.string(), 0, true}};
  auto drives = platform::Drives::open(mappings, {}, error);
  if (!drives) {
    state.SkipWithError(error.c_str());
    return;
  }
  disk::DiskAccess disk(*drives);
  std::size_t chains = 0;
  for (auto _ : state) {
    const std::optional<disk::ClaimedClusters> claimed = disk::readClaimedClusters(disk, 'C');
    if (!claimed) state.SkipWithError("gathering failed");
    chains = claimed ? claimed->chains.size() : 0;
  }
  state.counters["chains"] = static_cast<double>(chains);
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
BENCHMARK(BM_ReadClaimedClusters)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
