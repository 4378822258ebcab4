// BRIXEL's save of a 128 KB FAT16 table into TRAMBINC.FAT on the same volume, against the pair a
// user would type for the same bytes: dd of FAT copy 1 into a host file, then mcopy of that file
// onto the image. Each iteration works on a fresh copy of the same mkfs.fat image. Beside them
// the save of a 4 MB FAT32 table: a sparse 32 GB card with 32 KB clusters, made afresh for each
// iteration (outside the timing), and one of 64 MB, the most held in memory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brixel/brixel.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int spawnWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 33,000 KB FAT16 volume with one sector a cluster: 256 FAT sectors, a 131,072-byte table.
struct Workspace {
  Workspace() {
    folder = fs::temp_directory_path() / ("brixel_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    pristine = folder / "pristine.img";
    image = folder / "volume.img";
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    setenv("MTOOLS_NO_VFAT", "1", 1);
    // The saves journal into the workspace, never into the real home.
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
    ok = spawnWait({"mkfs.fat", "-C", "-F", "16", "-s", "1", pristine.string(), "33000"}) == 0;
  }
  ~Workspace() { fs::remove_all(folder); }
  void fresh() { fs::copy_file(pristine, image, fs::copy_options::overwrite_existing); }
  fs::path folder, pristine, image;
  bool ok = false;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_BrixelSave(benchmark::State& state) {
  Workspace& w = workspace();
  if (!w.ok) return state.SkipWithError("mkfs.fat failed");
  const std::vector<std::string> args = {"--quiet", "--drive", "C=" + w.image.string(), "C"};
  for (auto _ : state) {
    state.PauseTiming();
    w.fresh();
    state.ResumeTiming();
    std::ostringstream out, err;
    if (brixel::runBrixel(args, nullptr, nullptr, out, err) != 0) return state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * 131072);
}

void BM_DdThenMcopy(benchmark::State& state) {
  Workspace& w = workspace();
  if (!w.ok) return state.SkipWithError("mkfs.fat failed");
  const std::string copy = (w.folder / "fat.bin").string();
  for (auto _ : state) {
    state.PauseTiming();
    w.fresh();
    state.ResumeTiming();
    if (spawnWait({"dd", "if=" + w.image.string(), "of=" + copy, "bs=512", "skip=1", "count=256"}) != 0 ||
        spawnWait({"mcopy", "-o", "-i", w.image.string(), copy, "::/TRAMBINC.FAT"}) != 0)
      return state.SkipWithError("dd or mcopy failed");
  }
  state.SetBytesProcessed(state.iterations() * 131072);
}

// The binary as a user starts it, process start included, for a like-for-like comparison.
void BM_BrixelBinary(benchmark::State& state) {
  Workspace& w = workspace();
  if (!w.ok) return state.SkipWithError("mkfs.fat failed");
  const fs::path binary = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "brixel" / "brixel";
  if (!fs::exists(binary)) return state.SkipWithError("brixel not built");
  for (auto _ : state) {
    state.PauseTiming();
    w.fresh();
    state.ResumeTiming();
    if (spawnWait({binary.string(), "--quiet", "--drive", "C=" + w.image.string(), "C"}) != 0)
      return state.SkipWithError("brixel failed");
  }
  state.SetBytesProcessed(state.iterations() * 131072);
}

// A sparse FAT32 card of state.range(0) GB with 32 KB clusters (range(1) sectors a cluster).
void BM_BrixelSaveFat32(benchmark::State& state) {
  Workspace& w = workspace();
  if (!w.ok) return state.SkipWithError("mkfs.fat failed");
  const fs::path card = w.folder / "card.img";
  const std::vector<std::string> args = {"--quiet", "--drive", "C=" + card.string(), "C"};
  std::uint64_t fatBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(card);
    {
      std::ofstream create(card, std::ios::binary);
    }
    fs::resize_file(card, static_cast<std::uintmax_t>(state.range(0)) << 30);
    if (spawnWait({"mkfs.fat", "-F", "32", "-s", std::to_string(state.range(1)), card.string()}) != 0)
      return state.SkipWithError("mkfs.fat failed");
    std::ifstream boot(card, std::ios::binary);
    unsigned char b[40] = {};
    boot.read(reinterpret_cast<char*>(b), sizeof b);
    fatBytes = (b[36] | b[37] << 8 | b[38] << 16 | std::uint64_t{b[39]} << 24) * 512;
    state.ResumeTiming();
    std::ostringstream out, err;
    if (brixel::runBrixel(args, nullptr, nullptr, out, err) != 0) return state.SkipWithError("save failed");
  }
  fs::remove(card);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fatBytes));
}

BENCHMARK(BM_BrixelSave)->Unit(benchmark::kMillisecond);
// 32 GB with 32 KB clusters: a 4 MB table; 512 GB with 32 KB clusters: 64 MB, the most held.
BENCHMARK(BM_BrixelSaveFat32)->Args({32, 64})->Args({512, 64})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrixelBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdThenMcopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
