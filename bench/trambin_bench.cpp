// From start to the first listing: TRAMBIN on a large FAT16 volume (about 2 GB, 32 KB clusters,
// 256 directories) whose root holds 256 deleted entries, headless; beside it a raw read of the
// same sectors with pread.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/drive_context.h"
#include "platform/clock.h"
#include "platform/command_interpreter.h"
#include "platform/drives.h"
#include "platform/file_services.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/teletype.h"
#include "platform/tone.h"
#include "platform/video_memory.h"
#include "textscreen/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/trambin.h"

namespace {

constexpr std::uint32_t sectorBytes = 512, sectorsPerCluster = 64, totalSectors = 4'000'000;
constexpr std::uint32_t sectorsPerFat = 245, firstRoot = 1 + 2 * sectorsPerFat, rootEntries = 512;
constexpr std::uint32_t firstData = firstRoot + rootEntries * 32 / sectorBytes;
constexpr int subdirectories = 255, deletedEntries = 256;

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
  const auto path = std::filesystem::temp_directory_path() / "trambin_bench.img";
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

void BM_StartToFirstListing(benchmark::State& state) {
  platform::DriveMapping mapping;
  mapping.letter = 'C';
  mapping.path = image().string();
  std::string error;
  for (auto _ : state) {
    auto drives = platform::Drives::open(std::span(&mapping, 1), platform::DosVersion{}, error);
    platform::FileServices files(*drives);
    platform::VideoMemory video;
    platform::ScriptedKeyboard keyboard;  // empty: the first wait gets Escape
    platform::VirtualClock clock;
    platform::RecordingTone tone(&clock);
    platform::VideoConsole console(video);
    platform::CommandInterpreter commands(
        *drives, [](std::span<const std::uint8_t>) {}, [] { return platform::ConsoleInput::end(); });
    platform::Process process({}, [](int) {});
    textscreen::TextScreen screen(video, keyboard, clock, [](int) {});
    textscreen::OsServices os({*drives, files, clock, tone, video, console, commands, process});
    disk::DiskAccess diskAccess(*drives, files);
    trambin::Trambin program(diskAccess, screen, os);
    program.run();
    if (program.entryList.count != deletedEntries || program.directoryTree.count != 256)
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

}  // namespace

BENCHMARK_MAIN();
