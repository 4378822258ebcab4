// The tree scan and the start to the first listing on the large FAT32 volume
// (bench/large_fat32_volume.h: a sparse 32 GiB image, 32 KB clusters, 5,000 directories, 200,000
// files), beside `fls -r -d` (The Sleuth Kit) and `mdir -/ -a` (mtools) of the same image in
// the same run. Target: at most a tenth of fls and no slower than mdir.
//
// Each figure is the median of --rounds runs (default 3), each in a process of its own whose
// peak resident memory wait4 reports (VmHWM for TRAMBIN in tmux, read at its first listing):
//   - fls -r -d IMAGE and mdir -i IMAGE -/ -a ::, their output to /dev/null;
//   - in process, through DiskAccess (this program run with --in-process WHAT IMAGE): the drive
//     opened and its tree scanned; the same and the root's deleted entries listed (the first
//     listing); the same and every directory's deleted entries listed (what fls -r -d lists);
//   - the real trambin binary in tmux, from the typed Enter to its first listing on the screen.
// fls reads most of the image (24 of its 32 GiB, holes included), which pushes the volume's
// pages out of the page cache: its rounds run first, then one untimed mdir run brings them back
// (and its output is checked against the volume's counts), then the rounds of the others,
// interleaved.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/large_fat32_volume.h"
#include "bench/stamped_pane.h"
#include "disk/disk_access.h"
#include "storage/drives.h"
#include "trambin/trambin.h"

namespace {

using stampedpane::median;
using stampedpane::nowNs;
using stampedpane::quoted;
using stampedpane::selfPath;

// The name on the last line of the root's first page (?FILE018.TXT): the screen is complete.
constexpr const char* firstListingMarker = "FILE018.TXT";

// ---- in process, in a child of its own ----

// --in-process scan|first|every IMAGE: prints the milliseconds, the directories scanned and the
// deleted entries listed.
int inProcess(const std::string& what, const char* image) {
  const platform::DriveMapping mapping{'C', image, 0, true};
  std::string error;
  const std::int64_t start = nowNs();
  auto drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
  if (!drives) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  disk::DiskAccess disk(*drives);
  disk::DirectoryTree tree;
  std::int32_t directories = trambin::maxDirectories + 1;  // as TRAMBIN asks
  disk.openDriveAndScanTree('C', tree, directories);
  std::int64_t deleted = 0;
  if (directories > 0 && what != "scan") {
    disk::EntryLists lists;
    const std::int32_t listed = what == "first" ? 1 : directories;
    for (std::int32_t k = 0; k < listed; ++k) {
      std::int32_t count = trambin::maxListedEntries + 1;
      disk.listDirectoryEntries(0, tree.sectors[static_cast<std::size_t>(k)], count, lists);
      deleted += count;
    }
  }
  const double ms = static_cast<double>(nowNs() - start) / 1e6;
  disk.closeDrive();
  std::printf("%.3f %d %lld\n", ms, directories, static_cast<long long>(deleted));
  return 0;
}

// ---- child processes ----

struct Run {
  bool ok = false;
  double ms = 0;
  long peakKb = 0;
};

// Runs argv with standard output into outPath (standard error into errPath), waiting for it.
Run runChild(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::int64_t start = nowNs();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.ms = static_cast<double>(nowNs() - start) / 1e6;
  run.peakKb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool onPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// mdir -/ -a's counts: every listed directory ("Directory for"), and of the entries the
// directories (<DIR> but . and ..) and the files (the total less every <DIR> line).
struct MdirCounts {
  long listed = 0, directories = 0, files = 0;
};
MdirCounts countMdir(const std::string& text) {
  MdirCounts c;
  long dirLines = 0, dotLines = 0, total = -1;
  std::istringstream lines(text);
  bool totalNext = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Directory for", 0) == 0) ++c.listed;
    if (line.find("<DIR>") != std::string::npos) {
      ++dirLines;
      if (line.rfind(". ", 0) == 0 || line.rfind(".. ", 0) == 0) ++dotLines;
    }
    if (totalNext) total = std::strtol(line.c_str(), nullptr, 10);
    totalNext = line.rfind("Total files listed:", 0) == 0;
  }
  c.directories = dirLines - dotLines;
  c.files = total - dirLines;
  return c;
}

long countLines(const std::string& text, const std::string& containing) {
  long n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(containing) != std::string::npos;
  return n;
}

long peakResidentKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// TRAMBIN in tmux to its first listing; the drive read-only, so the image stays as written.
Run trambinInTmux(const std::string& trambin, const std::string& image) {
  stampedpane::StampedPane pane(quoted(trambin) + " --quiet --drive " + quoted("C=" + image + ",ro"));
  Run run;
  if (!pane.ok()) return run;
  const std::int64_t started = pane.send("Enter");
  const std::int64_t listed = pane.waitFor(firstListingMarker);
  const int pid = pane.pid();
  if (listed < 0) return run;
  run = {true, static_cast<double>(listed - started) / 1e6, peakResidentKb(pid)};
  pane.quitAndWait(pid);
  return run;
}

// The medians of one row's rounds.
struct Row {
  std::string what;
  std::vector<double> ms, peakMb;
  std::string note;  // why there are no figures
  bool measured() const { return !ms.empty(); }
  void add(const Run& r) {
    ms.push_back(r.ms);
    peakMb.push_back(static_cast<double>(r.peakKb) / 1024.0);
  }
};

void printRow(const Row& row, const Row& fls, const Row& mdir, bool targeted) {
  if (!row.measured()) {
    std::printf("%-44s %s\n", row.what.c_str(), row.note.c_str());
    return;
  }
  const double ms = median(row.ms);
  std::printf("%-44s %9.1f %8.1f", row.what.c_str(), ms, median(row.peakMb));
  if (targeted) {
    auto verdict = [&](const Row& tool, double bound) {
      return tool.measured() ? std::string(ms <= bound ? "met" : "MISSED") : std::string("-");
    };
    std::printf("   %-6s   %-6s", verdict(fls, median(fls.ms) / 10).c_str(), verdict(mdir, median(mdir.ms)).c_str());
  }
  std::printf("\n");
}

int benchmarkRun(int rounds) {
  using namespace largefat32;
  const std::int64_t t0 = nowNs();
  Volume volume("fat32_tree_bench");
  if (!volume.written) {
    std::fprintf(stderr, "cannot write %s\n", volume.path.c_str());
    return 1;
  }
  const std::string image = volume.path.string();
  std::printf("volume: %s, sparse %u MiB of %u sectors, %u clusters of %u KB, written in %.0f ms\n"
              "        %d directories, %d files, %d deleted entries\n",
              image.c_str(), static_cast<unsigned>(totalSectors / 2048), totalSectors, clusterCount,
              clusterBytes / 1024, static_cast<double>(nowNs() - t0) / 1e6, directories, files, deletedEntries);

  const std::filesystem::path out = volume.path.string() + ".out", err = volume.path.string() + ".err";
  const std::string trambin = std::string(FATRESCUE_BINARY_DIR) + "/trambin/trambin";
  Row fls{"fls -r -d IMAGE", {}, {}, ""}, mdir{"mdir -i IMAGE -/ -a ::", {}, {}, ""};
  Row scan{"in process: open + tree scan", {}, {}, ""};
  Row first{"in process: open to first listing", {}, {}, ""};
  Row tmux{"trambin in tmux: start to first listing", {}, {}, ""};
  Row every{"in process: scan + every deleted listing", {}, {}, ""};
  std::vector<std::string> problems;

  if (!onPath("fls")) fls.note = "fls missing (apt-get install sleuthkit)";
  for (int r = 0; r < rounds && fls.note.empty(); ++r) {
    const Run run = runChild({"fls", "-r", "-d", image}, out, err);
    if (!run.ok) fls.note = "fls failed: " + readText(err).substr(0, 60);
    else fls.add(run);
    if (r == 0 && run.ok && countLines(readText(out), "* ") != deletedEntries)
      problems.push_back("fls -r -d lists " + std::to_string(countLines(readText(out), "* ")) + " deleted entries");
  }

  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::vector<std::string> mdirArgs = {"mdir", "-i", image, "-/", "-a", "::"};
  if (!onPath("mdir")) {
    mdir.note = "mdir missing (apt-get install mtools)";
  } else if (runChild(mdirArgs, out, err).ok) {  // untimed: the page cache as before fls
    const MdirCounts c = countMdir(readText(out));
    std::printf("mdir -/ -a: %ld directories listed (the root and %ld below it), %ld files\n", c.listed,
                c.directories, c.files);
    if (c.directories != directories || c.files != files) problems.push_back("mdir's counts differ");
  } else {
    mdir.note = "mdir failed: " + readText(err).substr(0, 60);
  }

  const bool tmuxThere = onPath("tmux") && ::access(trambin.c_str(), X_OK) == 0;
  if (!tmuxThere) tmux.note = "tmux or the trambin binary missing";
  for (int r = 0; r < rounds; ++r) {
    if (mdir.note.empty()) {
      const Run run = runChild(mdirArgs, "/dev/null", err);
      if (run.ok) mdir.add(run);
    }
    for (Row* row : {&scan, &first, &every}) {
      if (!row->note.empty()) continue;
      const std::string what = row == &scan ? "scan" : row == &first ? "first" : "every";
      const Run run = runChild({selfPath(), "--in-process", what, image}, out, err);
      double ms = 0;
      int dirs = 0;
      long long deleted = 0;
      if (!run.ok || std::sscanf(readText(out).c_str(), "%lf %d %lld", &ms, &dirs, &deleted) != 3) {
        row->note = "failed: " + readText(err).substr(0, 60);
        continue;
      }
      if (dirs < 0) {
        row->note = "the disk layer refuses the volume";
        continue;
      }
      if (r == 0 && dirs != directories + 1)
        problems.push_back(what + ": " + std::to_string(dirs) + " directories scanned");
      if (r == 0 && row == &first && deleted != rootDeleted)
        problems.push_back("the root lists " + std::to_string(deleted) + " deleted entries");
      if (r == 0 && row == &every && deleted != deletedEntries)
        problems.push_back("the tree lists " + std::to_string(deleted) + " deleted entries");
      row->add({true, ms, run.peakKb});
    }
    if (tmux.note.empty() && !scan.measured()) {
      tmux.note = "not run: " + scan.note;  // it would wait for a listing that never comes
    } else if (tmux.note.empty()) {
      const Run run = trambinInTmux(trambin, image);
      if (run.ok) tmux.add(run);
      else tmux.note = "no first listing within 20 s";
    }
  }
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);

  std::printf("\nmedian of %d rounds, warm page cache\n", rounds);
  std::printf("%-44s %9s %8s   %-6s   %-6s\n", "", "ms", "peak MB", "<=fls/10", "<=mdir");
  printRow(fls, fls, mdir, false);
  printRow(mdir, fls, mdir, false);
  printRow(tmux, fls, mdir, true);
  printRow(first, fls, mdir, true);
  printRow(scan, fls, mdir, true);
  printRow(every, fls, mdir, false);
  if (fls.measured()) std::printf("target fls/10: %.1f ms", median(fls.ms) / 10);
  if (mdir.measured()) std::printf("%starget mdir: %.1f ms", fls.measured() ? ", " : "", median(mdir.ms));
  std::printf("\n");
  for (const auto& p : problems) std::printf("check: %s\n", p.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = stampedpane::helperMode(argc, argv)) return *status;
  if (argc == 4 && std::strcmp(argv[1], "--in-process") == 0) return inProcess(argv[2], argv[3]);
  int rounds = 3;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
    return 2;
  }
  return benchmarkRun(rounds);
}
