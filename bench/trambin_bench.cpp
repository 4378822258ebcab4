// From start to the first listing: TRAMBIN on a large FAT16 volume (about 2 GB, 32 KB clusters,
// 256 directories) whose root and first subdirectory hold 256 deleted entries each, headless;
// beside it a raw read of the same sectors with pread.
//
// And as a user sees it: the real binary in tmux, its output time-stamped as it arrives (tmux
// pipe-pane into this program run with --stamp), from launch to the first listing and for one
// F2 step onto the subdirectory, each beside the program's in-process time for the same work
// (the headless run, timed at its key waits) and the terminal's own round trip (this program
// run with --echo: the launch of a program that writes at once, a key echoed), and the CPU the
// program uses idling at its letter field afterwards.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stamped_pane.h"
#include "disk/disk_access.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "terminal/keyboard.h"
#include "system/process.h"
#include "terminal/terminal.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/trambin.h"

namespace {

using stampedpane::StampedPane;
using stampedpane::median;
using stampedpane::nowNs;
using stampedpane::quoted;
using stampedpane::selfPath;

constexpr std::uint32_t sectorBytes = 512, sectorsPerCluster = 64, totalSectors = 4'000'000;
constexpr std::uint32_t sectorsPerFat = 245, firstRoot = 1 + 2 * sectorsPerFat, rootEntries = 512;
constexpr std::uint32_t firstData = firstRoot + rootEntries * 32 / sectorBytes;
constexpr int subdirectories = 255, deletedEntries = 256;
// The name on the last line of each directory's first page. The terminal is sent only the
// cells that change, so the two differ in every column (the "?" of a deleted name aside).
constexpr const char* rootMarker = "FILE018.TXT";
constexpr const char* subdirectoryMarker = "018ABCD";

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void entry(std::vector<std::uint8_t>& b, std::size_t at, const char* name11, std::uint8_t attr,
           std::uint16_t cluster, std::uint32_t size) {
  std::copy_n(name11, 11, b.begin() + static_cast<std::ptrdiff_t>(at));
  b[at + 11] = attr;
  put16(b, at + 24, 0x1AB1);
  put16(b, at + 26, cluster);
  put32(b, at + 28, size);
}

// A sparse image file: only the boot sector, the FATs, the root and the directory clusters.
std::filesystem::path makeImage() {
  const auto path = std::filesystem::temp_directory_path() /
                    ("trambin_bench_" + std::to_string(::getpid()) + ".img");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> boot(sectorBytes);
  boot[0] = 0xEB; boot[1] = 0x3C; boot[2] = 0x90;
  std::copy_n("BENCH   ", 8, boot.begin() + 3);
  put16(boot, 11, sectorBytes);
  boot[13] = sectorsPerCluster;
  put16(boot, 14, 1);
  boot[16] = 2;
  put16(boot, 17, rootEntries);
  boot[21] = 0xF8;
  put16(boot, 22, sectorsPerFat);
  put32(boot, 32, totalSectors);
  boot[510] = 0x55; boot[511] = 0xAA;
  out.write(reinterpret_cast<char*>(boot.data()), sectorBytes);

  std::vector<std::uint8_t> fat(sectorsPerFat * sectorBytes);
  put16(fat, 0, 0xFFF8);
  put16(fat, 2, 0xFFFF);
  for (int d = 0; d < subdirectories; ++d) put16(fat, 2 * (2 + d), 0xFFFF);
  for (int copy = 0; copy < 2; ++copy) out.write(reinterpret_cast<char*>(fat.data()), fat.size());

  std::vector<std::uint8_t> root(rootEntries * 32);
  char name[12];
  for (int d = 0; d < subdirectories; ++d) {
    std::snprintf(name, sizeof name, "DIR%03d     ", d + 1);
    entry(root, 32 * d, name, 0x10, static_cast<std::uint16_t>(2 + d), 0);
  }
  for (int k = 0; k < deletedEntries; ++k) {
    std::snprintf(name, sizeof name, "XFILE%03dTXT", k);
    const std::size_t at = 32 * (subdirectories + k);
    entry(root, at, name, 0x20, static_cast<std::uint16_t>(1000 + 3 * k), 5000);
    root[at] = 0xE5;
  }
  out.write(reinterpret_cast<char*>(root.data()), root.size());

  std::vector<std::uint8_t> cluster(sectorsPerCluster * sectorBytes);
  for (int d = 0; d < subdirectories; ++d) {
    std::fill(cluster.begin(), cluster.end(), 0);
    entry(cluster, 0, ".          ", 0x10, static_cast<std::uint16_t>(2 + d), 0);
    entry(cluster, 32, "..         ", 0x10, 0, 0);
    if (d == 0)  // DIR001, the directory one F2 away from the root
      for (int k = 0; k < deletedEntries; ++k) {
        std::snprintf(name, sizeof name, "X%03dABCD   ", k);
        const std::size_t at = 32 * (2 + k);
        entry(cluster, at, name, 0x20, static_cast<std::uint16_t>(2000 + 3 * k), 5000);
        cluster[at] = 0xE5;
      }
    out.write(reinterpret_cast<char*>(cluster.data()), cluster.size());
  }
  out.close();
  std::filesystem::resize_file(path, std::uint64_t{totalSectors} * sectorBytes);
  return path;
}

const std::filesystem::path& image() {
  static const std::filesystem::path path = makeImage();
  return path;
}

// TRAMBIN headless on the drives, with the given screen memory and keyboard; returns the
// entry and directory counts it ended with.
std::pair<std::int32_t, std::int32_t> runHeadless(platform::Drives& drives, platform::VideoMemory& video,
                                                  platform::Keyboard& keyboard) {
  platform::FileServices files(drives);
  platform::VirtualClock clock;
  platform::RecordingTone tone(&clock);
  platform::VideoConsole console(video);
  platform::CommandInterpreter commands(
      drives, [](std::span<const std::uint8_t>) {}, [] { return platform::ConsoleInput::end(); });
  platform::Process process({}, [](int) {});
  textscreen::TextScreen screen(video, keyboard, clock, [](int) {});
  textscreen::OsServices os({drives, files, clock, tone, video, console, commands, process});
  disk::DiskAccess diskAccess(drives, files);
  trambin::Trambin program(diskAccess, screen, os);
  program.run();
  return {program.entryList.count, program.directoryTree.count};
}

void BM_StartToFirstListing(benchmark::State& state) {
  platform::DriveMapping mapping;
  mapping.letter = 'C';
  mapping.path = image().string();
  std::string error;
  for (auto _ : state) {
    auto drives = platform::Drives::open(std::span(&mapping, 1), platform::DosVersion{}, error);
    platform::VideoMemory video;
    platform::ScriptedKeyboard keyboard;  // empty: the first wait gets Escape
    if (runHeadless(*drives, video, keyboard) != std::pair<std::int32_t, std::int32_t>{deletedEntries, 256})
      state.SkipWithError("unexpected listing");
  }
}
BENCHMARK(BM_StartToFirstListing)->Unit(benchmark::kMillisecond);

// The same sectors the scan and the listing read, with plain pread.
void BM_RawReadOfTheSameSectors(benchmark::State& state) {
  const int fd = ::open(image().c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(sectorsPerCluster * sectorBytes);
  for (auto _ : state) {
    std::uint64_t total = 0;
    total += ::pread(fd, buffer.data(), sectorBytes, 0);
    std::vector<std::uint8_t> fat(sectorsPerFat * sectorBytes);
    total += ::pread(fd, fat.data(), fat.size(), sectorBytes);
    for (int pass = 0; pass < 2; ++pass)  // the root: once for the tree, once for the listing
      total += ::pread(fd, buffer.data(), rootEntries * 32, std::uint64_t{firstRoot} * sectorBytes);
    for (int d = 0; d < subdirectories; ++d)
      total += ::pread(fd, buffer.data(), buffer.size(),
                       (std::uint64_t{firstData} + std::uint64_t(d) * sectorsPerCluster) * sectorBytes);
    benchmark::DoNotOptimize(total);
  }
  ::close(fd);
}
BENCHMARK(BM_RawReadOfTheSameSectors)->Unit(benchmark::kMillisecond);

// The keyboard of the in-process run, noting when the program first waits for a key (its first
// listing is complete) and when it waits again (the F2 listing is), each time after the screen
// has been drawn as the real keyboard draws it. Each key is typed when the program waits, as
// the user does, so the listing's polls find none.
class TimedKeyboard : public platform::ScriptedKeyboard {
 public:
  TimedKeyboard(std::vector<platform::BiosKey> script, platform::VideoPresenter& screen)
      : ScriptedKeyboard(std::move(script)), screen_(screen) {}
  std::optional<platform::BiosKey> poll() override { return std::nullopt; }
  platform::BiosKey wait() override {
    screen_.present();
    waits.push_back(nowNs());
    if (auto key = ScriptedKeyboard::poll()) return *key;
    return platform::keys::Escape;
  }
  std::vector<std::int64_t> waits;

 private:
  platform::VideoPresenter& screen_;
};

struct InProcess {
  double launchMs = 0, f2Ms = 0;
};

// The headless program with its screen drawn by the real terminal backend into a pipe (the
// drawing is the program's work too), input from a pseudo-terminal nobody types on.
InProcess inProcessRun() {
  const std::int64_t start = nowNs();
  int master = -1, slave = -1, pipeFds[2] = {-1, -1};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(pipeFds) != 0) return {};
  fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
  FILE* input = fdopen(slave, "r");
  FILE* output = fdopen(pipeFds[1], "w");
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  InProcess result;
  {
    platform::DriveMapping mapping;
    mapping.letter = 'C';
    mapping.path = image().string();
    std::string error;
    auto drives = platform::Drives::open(std::span(&mapping, 1), platform::DosVersion{}, error);
    platform::VideoMemory video;
    platform::TerminalSettings settings;
    settings.terminalType = "tmux-256color";
    settings.input = input;
    settings.output = output;
    settings.handleSignals = false;
    platform::Terminal::Opened opened = platform::Terminal::open(video, settings);
    std::unique_ptr<platform::Terminal> terminal = std::move(opened.terminal);
    if (!terminal) error = opened.error;
    if (!drives || !terminal) {
      std::fprintf(stderr, "in-process run: %s\n", error.c_str());
    } else {
      TimedKeyboard keyboard({platform::keys::F(2), platform::keys::Escape}, *terminal);
      runHeadless(*drives, video, keyboard);
      if (keyboard.waits.size() >= 2) {
        result.launchMs = static_cast<double>(keyboard.waits[0] - start) / 1e6;
        result.f2Ms = static_cast<double>(keyboard.waits[1] - keyboard.waits[0]) / 1e6;
      }
    }
  }
  fclose(output);
  fclose(input);
  close(master);
  close(pipeFds[0]);
  return result;
}

double cpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_TrambinInTmuxAsTheUserSeesIt(benchmark::State& state) {
  const std::string trambin = std::string(FATRESCUE_BINARY_DIR) + "/trambin/trambin";
  if (std::system("tmux -V >/dev/null 2>&1") != 0 || ::access(trambin.c_str(), X_OK) != 0) {
    state.SkipWithError("tmux or the trambin binary missing");
    return;
  }
  constexpr int rounds = 5;
  std::vector<double> launch, launchInProcess, launchTrip, step, stepInProcess, keyTrip, idleCpu;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const InProcess work = inProcessRun();
      launchInProcess.push_back(work.launchMs);
      stepInProcess.push_back(work.f2Ms);

      {  // the terminal's own round trips
        StampedPane echo(quoted(selfPath()) + " --echo");
        if (!echo.ok()) { state.SkipWithError("tmux refused"); return; }
        const std::int64_t started = echo.send("Enter");
        const std::int64_t ready = echo.waitFor("ECHO-READY");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::int64_t typed = echo.send("k");
        const std::int64_t echoed = echo.waitFor("<k>");
        echo.send("q");
        if (ready < 0 || echoed < 0) { state.SkipWithError("no echo"); return; }
        launchTrip.push_back(static_cast<double>(ready - started) / 1e6);
        keyTrip.push_back(static_cast<double>(echoed - typed) / 1e6);
      }

      StampedPane pane(quoted(trambin) + " --quiet --drive C=" + quoted(image().string()));
      const std::int64_t started = pane.send("Enter");
      const std::int64_t listed = pane.waitFor(rootMarker);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle at the letter field
      const std::int64_t pressed = pane.send("F2");
      const std::int64_t stepped = pane.waitFor(subdirectoryMarker);
      if (listed < 0 || stepped < 0) { state.SkipWithError("no listing seen"); return; }
      launch.push_back(static_cast<double>(listed - started) / 1e6);
      step.push_back(static_cast<double>(stepped - pressed) / 1e6);
      const int pid = pane.pid();
      if (round == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double before = cpuSeconds(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        idleCpu.push_back(100.0 * (cpuSeconds(pid) - before) / wall);
      }
      pane.quitAndWait(pid);
    }
  }
  const auto ms = [](double v) { return benchmark::Counter(v); };
  state.counters["launch_tmux_ms"] = ms(median(launch));
  state.counters["launch_in_process_ms"] = ms(median(launchInProcess));
  state.counters["launch_round_trip_ms"] = ms(median(launchTrip));
  state.counters["launch_target_ms"] = ms(1.5 * median(launchInProcess) + median(launchTrip));
  state.counters["f2_tmux_ms"] = ms(median(step));
  state.counters["f2_in_process_ms"] = ms(median(stepInProcess));
  state.counters["key_round_trip_ms"] = ms(median(keyTrip));
  state.counters["f2_target_ms"] = ms(1.5 * median(stepInProcess) + median(keyTrip));
  state.counters["idle_cpu_percent"] = ms(median(idleCpu));
}
BENCHMARK(BM_TrambinInTmuxAsTheUserSeesIt)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (auto status = stampedpane::helperMode(argc, argv)) return *status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(image(), ignored);
  return 0;
}
