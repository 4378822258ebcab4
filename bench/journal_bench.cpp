// What the undo journal costs: an undelete and a FAT write-back on the large FAT16 volume, with
// and without the journal, in one run. Only the operation is timed; the volume is put back
// (untimed) before each iteration. The journal runs on the host's files in a temporary state
// folder, in its steady state (the ten newest journals kept), and its own file work (writes,
// fsyncs, renames, the reads of the pruning) is timed apart: journal_ms per operation.
//
// The undelete restores one deleted file of DIR0 (a FAT entry in each copy and the directory
// sector); the write-back writes a saved table over a FAT whose entries of 25,000 clusters were
// cleared in both copies (every FAT sector changes: 256 KB of old contents go to the journal).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "bench/large_fat16_volume.h"
#include "disk/disk_access.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "storage/transaction.h"

namespace {

using namespace largevolume;
using Clock = std::chrono::steady_clock;

Volume& volume() {
  static Volume v("journal_bench");
  return v;
}

// The host's journal files, each call timed.
class TimedJournalFiles : public platform::JournalFiles {
 public:
  bool makeFolder(const std::string& f, std::string& e) override { return timed([&] { return inner_->makeFolder(f, e); }); }
  std::vector<std::string> list(const std::string& f) override { return timed([&] { return inner_->list(f); }); }
  bool create(const std::string& p, std::span<const std::uint8_t> b, std::string& e) override {
    fsyncs += 2;  // the file, the folder
    return timed([&] { return inner_->create(p, b, e); });
  }
  bool patch(const std::string& p, std::uint64_t o, std::span<const std::uint8_t> b, std::string& e) override {
    fsyncs += 1;
    return timed([&] { return inner_->patch(p, o, b, e); });
  }
  std::optional<std::vector<std::uint8_t>> read(const std::string& p, std::size_t l, std::string& e) override {
    return timed([&] { return inner_->read(p, l, e); });
  }
  std::vector<std::uint8_t> readHead(const std::string& p, std::size_t n) override {
    return timed([&] { return inner_->readHead(p, n); });
  }
  bool remove(const std::string& p) override {
    fsyncs += 1;
    return timed([&] { return inner_->remove(p); });
  }

  Clock::duration spent{};
  std::int64_t fsyncs = 0;

 private:
  template <class F>
  std::invoke_result_t<F> timed(F f) {
    const auto start = Clock::now();
    auto result = f();
    spent += Clock::now() - start;
    return result;
  }
  std::unique_ptr<platform::JournalFiles> inner_ = platform::hostJournalFiles();
};

struct Region {
  off_t offset;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> readAt(off_t offset, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  const int fd = ::open(volume().path.c_str(), O_RDONLY);
  ::pread(fd, bytes.data(), length, offset);
  ::close(fd);
  return bytes;
}

void writeBack(const std::vector<Region>& regions) {
  const int fd = ::open(volume().path.c_str(), O_WRONLY);
  for (const Region& r : regions) ::pwrite(fd, r.bytes.data(), r.bytes.size(), r.offset);
  ::close(fd);
}

// The drive table of the volume as C:, journalled or not, with the file services and disk layer.
struct Stack {
  explicit Stack(bool journalled) : state(std::filesystem::temp_directory_path() / ("journal_bench_state_" + std::to_string(::getpid()))) {
    std::string error;
    std::vector<platform::DriveMapping> mappings = {{'C', volume().path.string(), 0, false}};
    drives = platform::Drives::open(mappings, {}, error);
    if (!drives) return;
    store = std::make_unique<platform::JournalStore>(timedFiles, state.string());
    if (journalled) drives->useJournal(*store);
    files = std::make_unique<platform::FileServices>(*drives);
    disk = std::make_unique<disk::DiskAccess>(*drives, *files);
  }
  ~Stack() { std::filesystem::remove_all(state); }
  std::filesystem::path state;
  TimedJournalFiles timedFiles;
  std::unique_ptr<platform::JournalStore> store;
  std::unique_ptr<platform::Drives> drives;
  std::unique_ptr<platform::FileServices> files;
  std::unique_ptr<disk::DiskAccess> disk;
};

const off_t headBytes = sectorOffset(firstData);  // boot sector, both FAT copies, the root

void report(benchmark::State& state, const Stack& stack) {
  const double ms = std::chrono::duration<double, std::milli>(stack.timedFiles.spent).count();
  state.counters["journal_ms"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  state.counters["journal_fsyncs"] =
      benchmark::Counter(static_cast<double>(stack.timedFiles.fsyncs), benchmark::Counter::kAvgIterations);
}

// Argument: journal 0 or 1.
void BM_Undelete(benchmark::State& state) {
  const std::vector<Region> pristine = {{0, readAt(0, headBytes)}, {clusterOffset(2), readAt(clusterOffset(2), clusterBytes)}};
  Stack stack(state.range(0) != 0);
  if (!stack.disk) return state.SkipWithError("the volume cannot be opened");
  disk::DirectoryTree tree(2);
  disk::EntryLists lists(8);
  for (auto _ : state) {
    state.PauseTiming();
    writeBack(pristine);
    stack.drives->resetDisk();
    std::int32_t count = tree.capacity();
    stack.disk->openDriveAndScanTree('C', tree, count);
    count = lists.capacity();
    stack.disk->listDirectoryEntries(0, tree.sectors[1], count, lists);  // DIR0: F1 is deleted
    if (count < 1) return state.SkipWithError("no deleted entry listed");
    state.ResumeTiming();
    std::int32_t status = -1;
    stack.disk->restoreDeletedEntry('G', lists.chunkSectors[0], lists.offsets[0], status);
    state.PauseTiming();
    if (status != 0) return state.SkipWithError("the undelete failed");
    stack.disk->closeDrive();
    state.ResumeTiming();
  }
  writeBack(pristine);
  report(state, stack);
}

// Argument: journal 0 or 1.
void BM_FatWriteBack(benchmark::State& state) {
  const std::vector<Region> pristine = {{0, readAt(0, headBytes)}};
  // The backup file, saved once without a journal; then 25,000 FAT entries cleared in each copy.
  std::vector<Region> damaged;
  {
    Stack saver(false);
    if (!saver.disk) return state.SkipWithError("the volume cannot be opened");
    std::int32_t status = 0;
    std::vector<std::uint32_t> taken;
    saver.disk->saveFatBackup('C', {}, status, taken);
    if (status < 0) return state.SkipWithError("the save failed");
    auto head = readAt(0, headBytes);
    // Clusters 256 to 25,855, but the backup file's own chain (found from its root entry).
    std::vector<bool> chain(65536);
    for (std::uint32_t e = 0; e < rootEntries; ++e) {
      const std::uint8_t* entry = &head[sectorOffset(firstRoot) + 32 * e];
      if (std::memcmp(entry, "TRAMBINCFAT", 11) != 0) continue;
      for (std::uint32_t c = entry[26] | (entry[27] << 8), n = 0; c >= 2 && c < 0xFFF8 && n < 65536; ++n) {
        chain[c] = true;
        c = head[sectorBytes + 2 * c] | (head[sectorBytes + 2 * c + 1] << 8);
      }
    }
    for (std::uint32_t copy = 0; copy < 2; ++copy)
      for (std::uint32_t c = 256; c < 25856; ++c)
        if (!chain[c]) put16(&head[sectorBytes * (1 + copy * sectorsPerFat) + 2 * c], 0);
    damaged = {{0, std::move(head)}};
  }
  Stack stack(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    writeBack(damaged);
    stack.drives->resetDisk();
    state.ResumeTiming();
    std::int32_t status = -1;
    stack.disk->restoreFatFromBackup('C', status);
    if (status != 0) return state.SkipWithError("the write-back failed");
  }
  writeBack(pristine);
  report(state, stack);
}

}  // namespace

BENCHMARK(BM_Undelete)->ArgName("journal")->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatWriteBack)->ArgName("journal")->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
