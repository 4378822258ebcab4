// Big cards, measured as a user meets them: the real trambin in tmux from the typed Enter to
// its first listing (with its peak memory) and to the ratings on it, beside `mdir -/ -a` both as
// a plain child and in a pane the same way (with the pane's own round trip from --echo), every rating worked out in process (the claims of
// the whole volume: the time to the last rating), and the real brixel's save, beside the peers
// in the same run: `fsck.fat -n`, `mdir -/ -a`, `fls -r -d`, `dd` of the FAT region (fsynced)
// and `mcopy` of a file of the FAT's size. Medians of --rounds (default 3).
//
// The images (sparse, in $TMPDIR, written at byte level in this program):
//   tree-N     4 GiB FAT32, 4 KB clusters: a tree of directories (8 a level), each with 40
//              deleted files and 10 live ones, N deleted entries in all, laid out from cluster
//              70,000 up, as on a card in use;
//   photos-N   16 GiB FAT32, 32 KB clusters: DCIM/100PHOTO with N deleted photos of 200 KB;
//   card-32g   32 GiB FAT32, 16 KB clusters (an 8 MB FAT), 100,000 live files in 2,500 directories, two
//              deleted in every 25th (the BRIXEL rows run on it);
//   low-8g     8 GiB FAT32, 4 KB clusters, 10,000 deleted entries all below cluster 65,536,
//              measured warm and with a cold page cache (posix_fadvise DONTNEED on the image).
// Each root also holds six deleted files ?FILE000.TXT to ?FILE005.TXT: the last one on the
// screen says the first listing is complete.
//
// BIG_CARD_BINARIES=DIR takes trambin and brixel from another build folder.
// Usage: big_card_bench [--rounds N] [--only NAME[,NAME...]]  (NAME: tree-1000, photos-60000,
// card-32g, low-8g, ...). Helper modes: --stamp, --echo (stamped_pane.h), --ratings IMAGE;
// --make NAME IMAGE writes one image and ends (for a profiler).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stamped_pane.h"
#include "disk/claimed_clusters.h"
#include "disk/disk_access.h"
#include "storage/drives.h"

extern char** environ;

namespace {

using stampedpane::median;
using stampedpane::nowNs;
using stampedpane::quoted;
using stampedpane::selfPath;

constexpr const char* firstListingMarker = "FILE005.TXT";
constexpr int rootDeleted = 6;

// ---- the images ----

void put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void put32(std::uint8_t* p, std::uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

struct FileSpec {
  std::string name11;
  std::uint32_t clusters = 1;
  bool deleted = false;
};
struct DirSpec {
  std::string name11;
  int parent = -1;  // -1: the root (index 0 is the root itself)
  std::vector<FileSpec> files;
};
struct ImageSpec {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint32_t spc = 8;
  std::uint32_t firstFileCluster = 3;  // the clusters of files are handed out from here up
  std::vector<DirSpec> dirs;           // [0] is the root
  std::uint64_t deletedEntries = 0, liveFiles = 0;
};

std::string name11(const char* format, int n, const char* extension) {
  char base[16];
  std::snprintf(base, sizeof base, format, n);
  std::string s(11, ' ');
  std::copy_n(base, std::min<std::size_t>(std::strlen(base), 8), s.begin());
  std::copy_n(extension, std::min<std::size_t>(std::strlen(extension), 3), s.begin() + 8);
  return s;
}

// The geometry an image's size and cluster size give.
struct Layout {
  std::uint32_t totalSectors = 0, sectorsPerFat = 0, firstData = 0, clusters = 0;
  static constexpr std::uint32_t reserved = 32, fats = 2;
  explicit Layout(const ImageSpec& s) {
    totalSectors = static_cast<std::uint32_t>(s.bytes / 512);
    std::uint32_t n = 1;
    while (std::uint64_t{n} * 128 < (totalSectors - reserved - fats * n) / s.spc + 2) ++n;
    sectorsPerFat = n;
    firstData = reserved + fats * n;
    clusters = (totalSectors - firstData) / s.spc;
  }
  off_t clusterOffset(std::uint32_t c, std::uint32_t spc) const {
    return (static_cast<off_t>(firstData) + static_cast<off_t>(c - 2) * spc) * 512;
  }
  std::uint64_t fatBytes() const { return std::uint64_t{sectorsPerFat} * 512; }
};

bool writeImage(const ImageSpec& s, const std::string& path) {
  const Layout g(s);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(g.totalSectors) * 512) == 0;
  std::vector<std::uint8_t> fat(g.fatBytes(), 0);
  auto link = [&](std::uint32_t c, std::uint32_t v) { put32(&fat[4 * std::size_t{c}], v); };
  auto chain = [&](std::uint32_t first, std::uint32_t length) {
    for (std::uint32_t c = first; c + 1 < first + length; ++c) link(c, c + 1);
    link(first + length - 1, 0x0FFFFFFF);
  };
  link(0, 0x0FFFFFF8);
  link(1, 0x0FFFFFFF);
  const std::uint32_t clusterBytes = s.spc * 512;
  // Directories take their clusters from 2 up, files from firstFileCluster up.
  std::vector<std::vector<std::uint32_t>> children(s.dirs.size());
  for (std::size_t d = 1; d < s.dirs.size(); ++d)
    children[static_cast<std::size_t>(std::max(0, s.dirs[d].parent))].push_back(static_cast<std::uint32_t>(d));
  std::vector<std::uint32_t> first(s.dirs.size()), length(s.dirs.size());
  std::uint32_t nextDir = 2, nextFile = std::max<std::uint32_t>(s.firstFileCluster, 3), used = 0;
  for (std::size_t d = 0; d < s.dirs.size(); ++d) {
    const std::size_t slots = 2 + children[d].size() + s.dirs[d].files.size();
    length[d] = static_cast<std::uint32_t>((slots * 32 + clusterBytes - 1) / clusterBytes);
    first[d] = nextDir;
    nextDir += length[d];
  }
  if (nextFile < nextDir) nextFile = nextDir;
  for (std::size_t d = 0; d < s.dirs.size(); ++d) {
    chain(first[d], length[d]);
    used += length[d];
  }
  for (std::size_t d = 0; d < s.dirs.size() && ok; ++d) {
    std::vector<std::uint8_t> bytes;
    auto entry = [&](const std::string& n, std::uint8_t attribute, std::uint32_t cluster, std::uint32_t size,
                     bool deleted) {
      bytes.resize(bytes.size() + 32, 0);
      std::uint8_t* e = &bytes[bytes.size() - 32];
      std::memcpy(e, n.data(), 11);
      if (deleted) e[0] = 0xE5;
      e[11] = attribute;
      put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
      put16(e + 22, 0x6000);
      put16(e + 24, 0x5A21);
      put16(e + 26, static_cast<std::uint16_t>(cluster & 0xFFFF));
      put32(e + 28, size);
    };
    if (d == 0) {
      entry(name11("BIGCARD", 0, ""), 0x08, 0, 0, false);
    } else {
      entry(name11(".", 0, ""), 0x10, first[d], 0, false);
      const int p = s.dirs[d].parent;
      entry(name11("..", 0, ""), 0x10, p <= 0 ? 0 : first[static_cast<std::size_t>(p)], 0, false);
    }
    for (std::uint32_t c : children[d]) entry(s.dirs[c].name11, 0x10, first[c], 0, false);
    for (const FileSpec& f : s.dirs[d].files) {
      entry(f.name11, 0x20, nextFile, f.clusters * clusterBytes - 100, f.deleted);
      if (!f.deleted) {
        chain(nextFile, f.clusters);
        used += f.clusters;
      }
      nextFile += f.clusters;
    }
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
    ok = ::pwrite(fd, bytes.data(), bytes.size(), g.clusterOffset(first[d], s.spc)) ==
         static_cast<ssize_t>(bytes.size());
  }
  ok = ok && nextFile < g.clusters + 2;

  std::vector<std::uint8_t> boot(512, 0), info(512, 0);
  boot[0] = 0xEB; boot[1] = 0x58; boot[2] = 0x90;
  std::memcpy(&boot[3], "MSWIN4.1", 8);
  put16(&boot[11], 512);
  boot[13] = static_cast<std::uint8_t>(s.spc);
  put16(&boot[14], Layout::reserved);
  boot[16] = Layout::fats;
  boot[21] = 0xF8;
  put16(&boot[24], 63);
  put16(&boot[26], 255);
  put32(&boot[32], g.totalSectors);
  put32(&boot[36], g.sectorsPerFat);
  put32(&boot[44], 2);
  put16(&boot[48], 1);
  put16(&boot[50], 6);
  boot[64] = 0x80;
  boot[66] = 0x29;
  put32(&boot[67], 0x1BC0CA2D);
  std::memcpy(&boot[71], "BIGCARD    FAT32   ", 19);
  boot[510] = 0x55; boot[511] = 0xAA;
  put32(&info[0], 0x41615252);
  put32(&info[484], 0x61417272);
  put32(&info[488], g.clusters - used);
  put32(&info[492], 0xFFFFFFFF);
  put32(&info[508], 0xAA550000);
  for (std::uint32_t at : {0u, 6u})
    ok = ok && ::pwrite(fd, boot.data(), 512, static_cast<off_t>(at) * 512) == 512 &&
         ::pwrite(fd, info.data(), 512, static_cast<off_t>(at + 1) * 512) == 512;
  for (std::uint32_t k = 0; k < Layout::fats; ++k)
    ok = ok && ::pwrite(fd, fat.data(), fat.size(), static_cast<off_t>(Layout::reserved + k * g.sectorsPerFat) * 512) ==
                   static_cast<ssize_t>(fat.size());
  ok = ::fsync(fd) == 0 && ok;  // clean pages: a cold run can drop them
  return ::close(fd) == 0 && ok;
}

void addRootMarkers(ImageSpec& s) {
  for (int k = 0; k < rootDeleted; ++k) s.dirs[0].files.push_back({name11("XFILE%03d", k, "TXT"), 1, true});
  s.deletedEntries += rootDeleted;
}

// A tree of directories, 8 a level, each with `deleted` deleted and `live` live files.
ImageSpec treeImage(const std::string& name, std::uint64_t bytes, std::uint32_t spc, int directories, int deleted,
                    int live, std::uint32_t firstFileCluster, int deletedEvery = 1) {
  ImageSpec s{name, bytes, spc, firstFileCluster, {}, 0, 0};
  s.dirs.resize(static_cast<std::size_t>(directories) + 1);
  addRootMarkers(s);
  for (int d = 1; d <= directories; ++d) {
    DirSpec& dir = s.dirs[static_cast<std::size_t>(d)];
    dir.name11 = name11("D%05d", d, "");
    dir.parent = (d - 1) / 8;
    for (int f = 0; f < live; ++f) dir.files.push_back({name11("F%05d", f, "TXT"), 1 + static_cast<std::uint32_t>(f % 2), false});
    if (d % deletedEvery == 0)
      for (int f = 0; f < deleted; ++f) dir.files.push_back({name11("OLD%05d", f, "TXT"), 1 + static_cast<std::uint32_t>(f % 3 == 0), true});
    s.liveFiles += static_cast<std::uint64_t>(live);
    s.deletedEntries += d % deletedEvery == 0 ? static_cast<std::uint64_t>(deleted) : 0;
  }
  return s;
}

ImageSpec photosImage(int photos) {
  ImageSpec s{"photos-" + std::to_string(photos), 16ull << 30, 64, 3, {}, 0, 0};
  s.dirs.resize(3);
  addRootMarkers(s);
  s.dirs[1] = {name11("DCIM", 0, ""), 0, {}};
  s.dirs[2] = {name11("100PHOTO", 0, ""), 1, {}};
  for (int k = 0; k < photos; ++k) s.dirs[2].files.push_back({name11("IMG_%04d", k % 10000, "JPG"), 7, true});
  // Names repeat past 10,000 as a camera's counter does once it wraps; the entries differ.
  for (int k = 0; k < photos; ++k) s.dirs[2].files[static_cast<std::size_t>(k)].name11[3] = static_cast<char>('A' + k / 10000);
  s.deletedEntries += static_cast<std::uint64_t>(photos);
  return s;
}

std::vector<ImageSpec> allImages() {
  std::vector<ImageSpec> images;
  for (int n : {1000, 10'000, 100'000, 200'000})
    images.push_back(treeImage("tree-" + std::to_string(n), 4ull << 30, 8, n / 40, 40, 10, 70'000));
  for (int n : {1000, 10'000, 60'000}) images.push_back(photosImage(n));
  images.push_back(treeImage("card-32g", 32ull << 30, 32, 2500, 2, 40, 3, 25));
  images.push_back(treeImage("low-8g", 8ull << 30, 8, 250, 40, 4, 3));
  return images;
}

// ---- child processes ----

struct Run {
  bool ok = false;
  double ms = 0;
  double peakMb = 0;
  double ratedMs = -1;  // trambin: start to the ratings on the screen
};

// Spawned without a copy of this process (whose pages would count in the child's peak).
Run runChild(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::int64_t start = nowNs();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  int status = 0;
  rusage usage{};
  if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.ms = static_cast<double>(nowNs() - start) / 1e6;
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// --peak PROGRAM ARGS...: runs it in a child of this fresh process and prints its peak resident
// KB. A child spawned by the bench itself would report the bench's own peak (exec keeps the
// high-water mark of the memory it replaces), which writing an image made large.
int peakOfChild(char** argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

bool onPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void dropCache(const std::string& image) {
  const int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double peakResidentMb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<double>(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024.0;
  return 0;
}

// The root's files are rated restorable: the first such rating after the first listing is the
// listing's rating (the same as its first screen where the ratings come with it).
constexpr const char* ratedMarker = "regenerierbar!";

Run trambinInTmux(const std::string& trambin, const std::string& image) {
  stampedpane::StampedPane pane(quoted(trambin) + " --quiet --no-journal --lang de --drive " +
                                quoted("C=" + image + ",ro"));
  Run run;
  if (!pane.ok()) return run;
  const std::int64_t started = pane.send("Enter");
  const std::int64_t listed = pane.waitFor(firstListingMarker);
  const int pid = pane.pid();
  if (listed < 0) return run;
  run = {true, static_cast<double>(listed - started) / 1e6, peakResidentMb(pid)};
  if (const std::int64_t rated = pane.waitFor(ratedMarker); rated >= 0) {
    run.ratedMs = static_cast<double>(std::max(rated, listed) - started) / 1e6;
    run.peakMb = peakResidentMb(pid);  // the claims come after the first listing
  }
  pane.quitAndWait(pid);
  return run;
}

// mdir in a tmux pane the same way: from the typed Enter to the last line of its listing
// arriving, so that both sides pay the pane's start and its intake of the output.
constexpr const char* mdirEndMarker = "bytes free";

Run mdirInTmux(const std::string& image) {
  stampedpane::StampedPane pane("mdir -i " + quoted(image) + " -/ -a ::");
  Run run;
  if (!pane.ok()) return run;
  const std::int64_t started = pane.send("Enter");
  const std::int64_t done = pane.waitFor(mdirEndMarker);
  if (done >= 0) run = {true, static_cast<double>(done - started) / 1e6, 0};
  return run;
}

// The pane's own round trip: a program that writes at once (--echo), from the Enter to its
// first bytes arriving.
Run echoInTmux() {
  stampedpane::StampedPane pane(quoted(selfPath()) + " --echo");
  Run run;
  if (!pane.ok()) return run;
  const std::int64_t started = pane.send("Enter");
  const std::int64_t ready = pane.waitFor("ECHO-READY");
  pane.send("q");
  if (ready >= 0) run = {true, static_cast<double>(ready - started) / 1e6, 0};
  return run;
}

// --ratings IMAGE: the drive opened and every deleted entry's claim worked out, as BRIXEL and
// TRAMBIN's ratings need them; prints the milliseconds and the claimed chains.
int ratingsInProcess(const char* image) {
  const platform::DriveMapping mapping{'C', image, 0, true};
  std::string error;
  const std::int64_t start = nowNs();
  auto drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
  if (!drives) return 2;
  disk::DiskAccess disk(*drives);
  const std::optional<disk::ClaimedClusters> claimed = disk::readClaimedClusters(disk, 'C');
  if (!claimed) return 3;
  std::printf("%.3f %zu\n", static_cast<double>(nowNs() - start) / 1e6, claimed->chains.size());
  return 0;
}

// ---- the rows ----

struct Row {
  std::vector<double> ms, mb;
  std::string note;
  double peakMb = -1;  // measured apart (--peak) when not by the run
  void add(const Run& r, bool withPeak = true) {
    if (r.ok) ms.push_back(r.ms);
    if (r.ok && withPeak) mb.push_back(r.peakMb);
  }
  bool measured() const { return !ms.empty(); }
  double t() const { return median(ms); }
  double peak() const { return mb.empty() ? peakMb : median(mb); }
};

std::string cell(const Row& r) {
  char text[32];
  if (!r.measured()) return "-";
  std::snprintf(text, sizeof text, "%.1f", r.t());
  return text;
}
std::string verdict(bool met) { return met ? "met" : "MISSED"; }

struct Context {
  int rounds = 3;
  std::string trambin, brixel, tmp;
  std::vector<std::string> problems;
  std::map<std::string, double> lastRating;  // tree-N: ms
};

void fsckCheck(Context& c, const std::string& image, const std::string& what) {
  if (!runChild({"fsck.fat", "-n", image}).ok) c.problems.push_back(what + ": fsck.fat -n finds faults");
}

void benchImage(Context& c, const ImageSpec& spec, bool cold) {
  const std::string image = c.tmp + "/bigcard_" + spec.name + "_" + std::to_string(::getpid()) + ".img";
  const std::int64_t t0 = nowNs();
  if (!writeImage(spec, image)) {
    std::printf("%s: cannot write the image\n", spec.name.c_str());
    return;
  }
  const Layout g(spec);
  std::printf("\n== %s: %llu MiB, %u clusters of %u KB, FAT %llu KB, %zu directories, %llu live files, %llu deleted "
              "entries (written in %.0f ms)\n",
              spec.name.c_str(), static_cast<unsigned long long>(spec.bytes >> 20), g.clusters, spec.spc / 2,
              static_cast<unsigned long long>(g.fatBytes() / 1024), spec.dirs.size(),
              static_cast<unsigned long long>(spec.liveFiles), static_cast<unsigned long long>(spec.deletedEntries),
              static_cast<double>(nowNs() - t0) / 1e6);
  const bool big = spec.name == "card-32g";
  for (int pass = 0; pass < (cold ? 2 : 1); ++pass) {
    const bool coldPass = pass == 1;
    auto prepare = [&] {
      if (coldPass) dropCache(image);
    };
    Row tmux, ratings, fsck, mdir, fls, shownRated, mdirPane, echoPane;
    if (!onPath("tmux")) tmux.note = "tmux missing";
    // fls of a large image reads most of it and pushes its pages out: its rounds run first.
    for (int r = 0; r < c.rounds && onPath("fls"); ++r) {
      prepare();
      fls.add(runChild({"fls", "-r", "-d", image}), false);
    }
    for (int r = 0; r < c.rounds; ++r) {
      prepare();
      mdir.add(runChild({"mdir", "-i", image, "-/", "-a", "::"}), false);
      prepare();
      fsck.add(runChild({"fsck.fat", "-n", image}), false);
      prepare();
      const std::string out = image + ".ratings";
      const Run rated = runChild({selfPath(), "--ratings", image}, out);
      double ms = 0;
      if (rated.ok && std::sscanf(readText(out).c_str(), "%lf", &ms) == 1) ratings.add({true, ms, 0}, false);
      std::filesystem::remove(out);
      if (tmux.note.empty()) {
        echoPane.add(echoInTmux(), false);
        prepare();
        mdirPane.add(mdirInTmux(image), false);
        prepare();
        const Run run = trambinInTmux(c.trambin, image);
        if (run.ok) tmux.add(run);
        if (run.ratedMs >= 0) shownRated.add({true, run.ratedMs, 0}, false);
        else tmux.note = "no first listing within 20 s";
      }
    }
    // Each one's peak memory, once.
    const std::string peakOut = image + ".peak";
    auto peakOf = [&](Row& row, std::vector<std::string> args) {
      args.insert(args.begin(), {selfPath(), "--peak"});
      if (row.measured() && runChild(args, peakOut).ok) row.peakMb = std::atof(readText(peakOut).c_str()) / 1024.0;
    };
    if (!coldPass) {
      peakOf(fls, {"fls", "-r", "-d", image});
      peakOf(mdir, {"mdir", "-i", image, "-/", "-a", "::"});
      peakOf(fsck, {"fsck.fat", "-n", image});
      peakOf(ratings, {selfPath(), "--ratings", image});
    }
    std::filesystem::remove(peakOut);
    std::printf("-- %s page cache\n", coldPass ? "cold" : "warm");
    std::printf("   %-40s %10s %9s\n", "", "ms", "peak MB");
    auto show = [](const char* what, const Row& r) {
      if (!r.measured()) std::printf("   %-40s %10s %9s %s\n", what, "-", "-", r.note.c_str());
      else if (r.peak() < 0) std::printf("   %-40s %10.1f %9s\n", what, r.t(), "-");
      else std::printf("   %-40s %10.1f %9.1f\n", what, r.t(), r.peak());
    };
    show("trambin in tmux: start to first listing", tmux);
    show("trambin in tmux: start to its ratings", shownRated);
    show("in process: every rating worked out", ratings);
    show("fsck.fat -n", fsck);
    show("mdir -/ -a", mdir);
    show("fls -r -d", fls);
    show("mdir -/ -a in tmux: start to its last line", mdirPane);
    show("the pane's round trip (--echo)", echoPane);
    if (tmux.measured() && mdir.measured())
      std::printf("   first screen %.1f ms = %.2f x mdir as a child (target <= 2 x mdir and < 50 ms): %s\n", tmux.t(),
                  tmux.t() / mdir.t(), verdict(tmux.t() <= 2 * mdir.t() && tmux.t() < 50).c_str());
    if (tmux.measured() && mdirPane.measured())
      std::printf("   first screen %.1f ms = %.2f x mdir in a pane (target <= 2 x and < 50 ms): %s; the pane's own %.1f ms "
                  "taken off both: %.1f / %.1f ms\n",
                  tmux.t(), tmux.t() / mdirPane.t(), verdict(tmux.t() <= 2 * mdirPane.t() && tmux.t() < 50).c_str(),
                  echoPane.measured() ? echoPane.t() : 0.0, tmux.t() - (echoPane.measured() ? echoPane.t() : 0.0),
                  mdirPane.t() - (echoPane.measured() ? echoPane.t() : 0.0));
    if (tmux.measured() && fls.measured())
      std::printf("   first screen = 1/%.0f of fls -r -d\n", fls.t() / std::max(tmux.t(), 0.001));
    if (shownRated.measured() && fsck.measured())
      std::printf("   ratings on the screen %.1f ms = %.2f x fsck.fat -n (target <= 1 x): %s\n", shownRated.t(),
                  shownRated.t() / fsck.t(), verdict(shownRated.t() <= fsck.t()).c_str());
    if (ratings.measured() && fsck.measured())
      std::printf("   last rating %.1f ms = %.2f x fsck.fat -n (target <= 1 x): %s\n", ratings.t(), ratings.t() / fsck.t(),
                  verdict(ratings.t() <= fsck.t()).c_str());
    if (spec.name == "tree-200000" && tmux.measured())
      std::printf("   peak memory %.1f MB, fls %s MB (target < 48 MB): %s\n", tmux.peak(),
                  fls.measured() ? std::to_string(fls.peak()).substr(0, 5).c_str() : "-", verdict(tmux.peak() < 48).c_str());
    if (!coldPass && ratings.measured() && spec.name.rfind("tree-", 0) == 0) c.lastRating[spec.name] = ratings.t();
  }

  if (big) {
    // BRIXEL's save, each round on the image as written; beside it dd of the FAT region into a
    // file (fsynced) and mcopy of a file of the FAT's size onto the same image.
    Row saved, savedNoJournal, savedAgain, dd, mcopy;
    const std::string journal = c.tmp + "/bigcard_journal_" + std::to_string(::getpid());
    const std::string fatCopy = c.tmp + "/bigcard_fat_" + std::to_string(::getpid()) + ".bin";
    std::filesystem::create_directories(journal);
    ::setenv("XDG_STATE_HOME", journal.c_str(), 1);
    const std::string fatBytes = std::to_string(g.fatBytes()), fatAt = std::to_string(Layout::reserved * 512);
    for (int r = 0; r < c.rounds; ++r) {
      dd.add(runChild({"dd", "if=" + image, "of=" + fatCopy, "bs=1M", "skip=" + fatAt, "count=" + fatBytes,
                       "iflag=skip_bytes,count_bytes", "conv=fsync"}));
      for (bool withJournal : {true, false}) {
        writeImage(spec, image);
        std::vector<std::string> args = {c.brixel, "--quiet", "--drive", "C=" + image, "C"};
        if (!withJournal) args.insert(args.begin() + 2, "--no-journal");
        const Run run = runChild(args);
        (withJournal ? saved : savedNoJournal).add(run);
        if (!run.ok) c.problems.push_back("brixel's save failed");
        if (r == 0) fsckCheck(c, image, withJournal ? "brixel" : "brixel --no-journal");
        if (r == 0 && runChild({"mdir", "-i", image, "::TRAMBINC.FAT"}).ok == false)
          c.problems.push_back("mdir does not list TRAMBINC.FAT after brixel's save");
        if (!withJournal) continue;
        // The next day's save: the file is there and is overwritten in place.
        savedAgain.add(runChild(args));
        if (r == 0) fsckCheck(c, image, "brixel, the file there");
      }
      writeImage(spec, image);
      mcopy.add(runChild({"mcopy", "-i", image, fatCopy, "::FATCOPY.BIN"}));
    }
    // The journal's fsyncs: counted once, each costing what one fsync of a small file costs here.
    double fsyncMs = 0;
    int fsyncs = 0;
    if (onPath("strace")) {
      writeImage(spec, image);
      const std::string trace = journal + "/strace.txt";
      runChild({"strace", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o", trace, c.brixel, "--quiet", "--drive",
                "C=" + image, "C"});
      std::istringstream lines(readText(trace));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync")) fsyncs += std::atoi(w[3].c_str());
      }
      const std::string probe = journal + "/probe";
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::vector<double> each;
      for (int k = 0; fd >= 0 && k < 5; ++k) {
        (void)!::write(fd, "x", 1);
        const std::int64_t s = nowNs();
        ::fsync(fd);
        each.push_back(static_cast<double>(nowNs() - s) / 1e6);
      }
      if (fd >= 0) ::close(fd);
      fsyncMs = median(each);
    }
    std::filesystem::remove_all(journal);
    std::filesystem::remove(fatCopy);
    ::unsetenv("XDG_STATE_HOME");
    std::printf("-- BRIXEL's save (FAT %llu KB)\n", static_cast<unsigned long long>(g.fatBytes() / 1024));
    auto show = [](const char* what, const Row& r) { std::printf("   %-40s %10s\n", what, cell(r).c_str()); };
    show("brixel C", saved);
    show("brixel --no-journal C", savedNoJournal);
    show("brixel C, its file there (saved again)", savedAgain);
    show("dd of the FAT region, fsynced", dd);
    show("mcopy of a file of the FAT's size", mcopy);
    if (saved.measured() && dd.measured()) {
      const double bound = 3 * (dd.t() + fsyncs * fsyncMs);
      std::printf("   journal's fsyncs: %d of %.2f ms; brixel = %.1f x dd (target <= 3 x (dd + fsyncs) = %.1f ms): %s\n",
                  fsyncs, fsyncMs, saved.t() / dd.t(), bound, verdict(saved.t() <= bound).c_str());
    if (savedAgain.measured() && dd.measured())
      std::printf("   saved again = %.1f x dd (target <= %.1f ms): %s\n", savedAgain.t() / dd.t(),
                  3 * (dd.t() + fsyncs * fsyncMs), verdict(savedAgain.t() <= 3 * (dd.t() + fsyncs * fsyncMs)).c_str());
    }
  }
  std::filesystem::remove(image);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = stampedpane::helperMode(argc, argv)) return *status;
  if (argc == 3 && std::strcmp(argv[1], "--ratings") == 0) return ratingsInProcess(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--peak") == 0) return peakOfChild(argv + 2);
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {  // for profiling by hand
    for (const ImageSpec& spec : allImages())
      if (spec.name == argv[2]) return writeImage(spec, argv[3]) ? 0 : 1;
    return 2;
  }
  Context c;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      c.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      std::istringstream names(argv[++i]);
      for (std::string n; std::getline(names, n, ',');) only.push_back(n);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only NAME[,NAME...]]\n", argv[0]);
      return 2;
    }
  }
  // BIG_CARD_BINARIES: another build's binaries, for figures before and after a change.
  const char* binaries = std::getenv("BIG_CARD_BINARIES");
  const std::string built = binaries ? binaries : FATRESCUE_BINARY_DIR;
  c.trambin = built + "/trambin/trambin";
  c.brixel = built + "/brixel/brixel";
  const char* tmp = std::getenv("TMPDIR");
  c.tmp = tmp ? tmp : "/tmp";
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::printf("big cards: medians of %d rounds; the images in %s\n", c.rounds, c.tmp.c_str());
  for (const ImageSpec& spec : allImages()) {
    if (!only.empty() && std::find(only.begin(), only.end(), spec.name) == only.end()) continue;
    std::fflush(stdout);
    benchImage(c, spec, spec.name == "low-8g");
  }
  // Doubling the deleted entries at most doubles the time to the last rating.
  std::printf("\n");
  const std::array<int, 4> sizes = {1000, 10'000, 100'000, 200'000};
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    const auto a = c.lastRating.find("tree-" + std::to_string(sizes[k - 1]));
    const auto b = c.lastRating.find("tree-" + std::to_string(sizes[k]));
    if (a == c.lastRating.end() || b == c.lastRating.end()) continue;
    const double growth = b->second / a->second, entries = static_cast<double>(sizes[k]) / sizes[k - 1];
    std::printf("last rating %d -> %d deleted entries: %.2f x the time for %.0f x the entries (target <= %.0f x): %s\n",
                sizes[k - 1], sizes[k], growth, entries, entries, verdict(growth <= entries).c_str());
  }
  for (const auto& p : c.problems) std::printf("check: %s\n", p.c_str());
  return c.problems.empty() ? 0 : 1;
}
