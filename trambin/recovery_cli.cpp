/*
 * Sorts the command line into recovery options and host words, then lists, copies out or mounts
 * the entries of FAT drives that are opened read-only. runRecovery first has openSession build the
 * drive table and the paths wanted on each drive, then hands that Session to the one mode chosen.
 * Listing and copying open a RecoveryTree per drive and filter it with chosenEntries; copying also
 * passes each file through reasonLeftOut and CopyOut and records the outcome in a manifest. An
 * empty path list stands for the whole drive throughout. Errors go to the err stream and into the
 * exit status.
 */
#include "trambin/recovery_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <ostream>
#include <string_view>
#include <utility>

#include "disk/recovery_tree.h"
#include "storage/drives.h"
#include "system/host_options.h"
#include "trambin/recovery_listing.h"
#include "trambin/volume_mount.h"

namespace trambin {

namespace {

constexpr int usageStatus = 2;


// A word of DRIVE or PATH: the drive letter and the path on it ("/" for the whole drive).
struct Place {
  char drive = 0;
  std::string path;
};

// With current drive C, "d:\docs\a.txt" gives drive D and "/docs/a.txt", "docs" gives C and
// "/docs", and a bare "D:" keeps the default path "/". Every word yields a place; whether the
// drive exists is checked by openSession.
std::optional<Place> placeOf(std::string word, char currentDrive) {
  Place place{currentDrive, "/"};
  if (word.size() >= 2 && word[1] == ':' && platform::Drives::letterToNumber(word[0]) >= 0) {
    place.drive = static_cast<char>('A' + platform::Drives::letterToNumber(word[0]));
    word.erase(0, 2);
  }
  for (char& c : word)
    if (c == '\\') c = '/';
  // Paths count from the root of the drive, as there is no current directory here. A word emptied
  // by taking off "D:" is left alone so that "/" stays.
  if (!word.empty() && word.front() != '/') word.insert(0, "/");
  if (!word.empty()) place.path = word;
  return place;
}

// Owns the drive table that the trees and the mount work on, so it has to outlive them.
struct Session {
  std::unique_ptr<platform::Drives> drives;
  // An empty list means the whole drive; openSession brings a plain "/" to that form too.
  std::map<char, std::vector<std::string>> places;  // by drive, in letter order
};

// The drive table with every drive read-only, and the drives and paths the words name.
int openSession(const std::vector<std::string>& hostWords, Session& session, std::ostream& err) {
  platform::HostOptionsResult parsed = platform::parseHostOptions(hostWords, std::getenv("DOSDRIVES"), std::getenv("HOME"));
  if (!parsed.ok()) {
    err << "trambin: " << parsed.error << "\n";
    return usageStatus;
  }
  std::vector<platform::DriveMapping> mappings = parsed.options.drives;
  if (mappings.empty()) {
    err << "trambin: no drives: name them with --drive L=IMAGE (for example --drive D=card.img)\n";
    return usageStatus;
  }
  // Set before the table is opened, so it holds whatever mode the host words asked for.
  for (platform::DriveMapping& m : mappings) m.readOnly = true;
  std::string error;
  session.drives = platform::Drives::open(mappings, parsed.options.dosVersion, error);
  if (!session.drives) {
    err << "trambin: " << error << "\n";
    return 1;
  }
  // Serves the words without a drive letter, and is the one drive worked on when there are no
  // words.
  const char current = parsed.options.currentDrive.value_or(platform::defaultCurrentDrive(*session.drives));
  for (const std::string& word : parsed.options.tail) {
    std::optional<Place> place = placeOf(word, current);
    if (session.drives->kind(place->drive) != platform::DriveKind::FatVolume) {
      err << "trambin: " << word << ": drive " << place->drive << ": is not a FAT drive of the table\n";
      return usageStatus;
    }
    session.places[place->drive].push_back(place->path);
  }
  if (session.places.empty()) {
    if (session.drives->kind(current) != platform::DriveKind::FatVolume) {
      err << "trambin: drive " << current << ": is not a FAT drive; name one (D:)\n";
      return usageStatus;
    }
    session.places[current] = {};
  }
  // "/" covers every other path on its drive: "D: D:\docs" collects "/" and "/docs" and ends as an
  // empty list. The mount check in runRecovery relies on this to accept a plain "D:".
  for (auto& [drive, paths] : session.places)
    if (std::find(paths.begin(), paths.end(), "/") != paths.end()) paths.clear();
  return 0;
}

// A drive that cannot be opened sets status 1, and the remaining drives are still listed. Deleted
// directories are printed as well as files, unlike in the copy-out, which takes files alone.
int runList(const RecoveryOptions& options, Session& session, std::ostream& out, std::ostream& err) {
  int status = 0;
  for (const auto& [drive, paths] : session.places) {
    disk::RecoveryTree tree(*session.drives);
    std::string error;
    if (!tree.open(drive, false, error)) {
      err << "trambin: " << error << "\n";
      status = 1;
      continue;
    }
    const std::vector<bool> chosen = chosenEntries(tree, paths);
    for (std::size_t i = 0; i < tree.entries().size(); ++i) {
      if (!chosen[i] || !tree.entries()[i].deleted) continue;
      out << (options.json ? jsonLine(tree, i, drive) : textLine(tree, i, drive)) << "\n";
    }
  }
  out.flush();
  return status;
}

// ---- the copy-out ----

// A progress line on standard error, only on a terminal, at most five times a second.
class Progress {
 public:
  // Terminal output is decided once here; when standard error is redirected, update returns at
  // once and the destructor has nothing to erase.
  explicit Progress(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
  void update(std::size_t done, std::uint64_t bytes) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The last file gets through however soon it follows the one before, so the count can reach
    // the total.
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    char line[96];
    // The shift by 20 counts whole units of 1,048,576 bytes: 5,500,000 bytes show as 5 MB.
    std::snprintf(line, sizeof line, "\r%zu of %zu files, %llu MB", done, total_,
                  static_cast<unsigned long long>(bytes >> 20));
    std::fputs(line, stderr);
    wrote_ = true;
  }
  ~Progress() {
    // Returns to the line's start and clears it, so that the summary does not land on leftovers of
    // the progress text.
    if (wrote_) std::fputs("\r\033[K", stderr);
  }

 private:
  std::size_t total_;
  bool shown_;
  bool wrote_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Sole owner of a descriptor, closed on destruction; -1 means none. It can be moved but not
// copied, so no descriptor is closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // The descriptor held before goes to other and is closed when that object ends.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership, for a caller that must close the descriptor itself to see the result.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A name in the folder at dirfd that nothing holds yet: name, else "name (2)" ... Files are
// created there at once (O_EXCL), folders made; an existing folder of the name is taken as it is
// only when reuse says so. Never follows a symbolic link.
struct Created {
  FileDescriptor fd;
  std::string name;
};

std::optional<Created> createIn(int dirfd, const std::string& name, bool folder, std::string& error) {
  // The first try is the plain name, later ones take disk::numberedName from 2 up. Errors other
  // than a name already in use end the search, and errno from that call becomes the message.
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = n == 1 ? name : disk::numberedName(name, n);
    if (folder) {
      // EEXIST is no failure yet: the open below finds out what holds the name. A real folder is
      // used as it is, while a file or a symbolic link gives ENOTDIR or ELOOP and moves on to the
      // next number.
      if (::mkdirat(dirfd, candidate.c_str(), 0755) != 0 && errno != EEXIST) break;
      const int fd = ::openat(dirfd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) return Created{FileDescriptor(fd), candidate};
      if (errno != ENOTDIR && errno != ELOOP) break;
    } else {
      // O_EXCL makes the test for a free name and the creation one step, so an existing file is
      // never opened or truncated.
      const int fd = ::openat(dirfd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) return Created{FileDescriptor(fd), candidate};
      if (errno != EEXIST) break;
    }
  }
  error = name + ": " + std::strerror(errno);
  return std::nullopt;
}

// write may take only part of the bytes or be interrupted by a signal, so the loop goes on with
// what remains. On failure errno is left for the caller's message; an empty span succeeds without
// a call.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void setTimes(int fd, std::uint16_t date, std::uint16_t time) {
  const std::timespec t = hostTime(date, time);
  // Access and modification time both get the one stored time.
  const std::timespec both[2] = {t, t};
  ::futimens(fd, both);
}

// Outcome of one file for the manifest: either written with its relative name, or leftOut with the
// reason.
struct Copied {
  std::string relative;  // the name the file got, below DIR
  bool written = false;
  std::string leftOut;   // why not
};

// Copies files of one tree below one host folder, recreating directories as files need them. The
// root descriptor is borrowed and must stay open for the object's life. Call copy for all files
// first and stampFolders once at the end.
class CopyOut {
 public:
  CopyOut(disk::RecoveryTree& tree, int root, std::string prefix) : tree_(tree), root_(root), prefix_(std::move(prefix)) {}

  // The folder on the host for the tree's directory entry index (-1: the root), made on first need.
  int folder(std::int32_t index, std::string& relative, std::string& error) {
    // Works up through the parents until -1 or a folder already made, then creates the missing
    // levels on the way back. The returned descriptor still belongs to folders_ or to the caller
    // of the constructor, so it must not be closed; -1 reports a failure with error filled in.
    if (index < 0) {
      relative = prefix_;
      return root_;
    }
    if (auto it = folders_.find(index); it != folders_.end()) {
      relative = it->second.relative;
      return it->second.fd.get();
    }
    const disk::TreeEntry& e = tree_.entries()[static_cast<std::size_t>(index)];
    std::string parentRelative;
    const int parent = folder(e.parent, parentRelative, error);
    if (parent < 0) return -1;
    std::optional<Created> made = createIn(parent, e.name, true, error);
    if (!made) return -1;
    // Uses the name really created, which may carry a number. The slash is left out below an empty
    // prefix, giving "DOCS" for one drive and "C/DOCS" below the folder of drive C.
    relative = parentRelative + (parentRelative.empty() ? "" : "/") + made->name;
    // Read before the move, which leaves made->fd at -1.
    const int fd = made->fd.get();
    folders_.emplace(index, Folder{std::move(made->fd), relative});
    return fd;
  }

  // Copies one file; false only when writing on the host failed (the run ends then).
  bool copy(std::size_t index, Copied& result, std::uint64_t& bytes, std::string& error) {
    const disk::TreeEntry& e = tree_.entries()[index];
    std::string relative;
    const int parent = folder(e.parent, relative, error);
    if (parent < 0) return false;
    std::optional<Created> made = createIn(parent, e.name, false, error);
    if (!made) return false;
    result.relative = relative + (relative.empty() ? "" : "/") + made->name;
    std::vector<std::uint8_t> buffer(1u << 20);
    // Goes in pieces of at most 1 MiB: 2,500,000 bytes are read as 1,048,576, 1,048,576 and
    // 402,848. A file of size 0 skips the loop and is created empty.
    for (std::uint64_t at = 0; at < e.size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), e.size - at));
      // An unreadable source concerns this file alone: the partial copy is removed, the reason
      // noted, and true lets the run go on.
      if (!tree_.read(index, at, std::span(buffer).first(n))) {
        ::unlinkat(parent, made->name.c_str(), 0);
        result.leftOut = "a cluster of its chain could not be read";
        result.relative.clear();
        return true;
      }
      if (!writeAll(made->fd.get(), std::span(buffer).first(n))) {
        // The message is built before unlinkat, which could change errno.
        error = result.relative + ": " + std::strerror(errno);
        ::unlinkat(parent, made->name.c_str(), 0);
        return false;
      }
      at += n;
      bytes += n;
    }
    // Must follow the last write, since writing moves the modification time, and come before the
    // close, as it needs the descriptor.
    setTimes(made->fd.get(), e.date, e.time);
    // Some write errors only surface at close, so it is checked here; release keeps the destructor
    // from closing the same number again.
    if (::close(made->fd.release()) != 0) {
      error = result.relative + ": " + std::strerror(errno);
      return false;
    }
    result.written = true;
    return true;
  }

  // The folders that stand for directory entries get their stored times last: writing into
  // them moved their times.
  void stampFolders() {
    // The map's order does not matter: setting the times of a subfolder does not touch those of
    // its parent.
    for (auto& [index, f] : folders_) {
      const disk::TreeEntry& e = tree_.entries()[static_cast<std::size_t>(index)];
      setTimes(f.fd.get(), e.date, e.time);
    }
  }

 private:
  struct Folder {
    FileDescriptor fd;
    std::string relative;
  };
  disk::RecoveryTree& tree_;
  int root_;
  std::string prefix_;
  // Keyed by entry index, so a directory is created once however many files it holds. The
  // descriptors stay open until the object ends, which stampFolders needs.
  std::map<std::int32_t, Folder> folders_;
};

// Why an entry is not copied; empty when it is.
std::string reasonLeftOut(const disk::TreeEntry& e, const RecoveryOptions& options, std::uint32_t clusterBytes) {
  // Overwritten files are left out under every option; fragmented and live ones depend on theirs.
  // The returned text is also the manifest's "left_out" value and the key under which the summary
  // counts.
  switch (e.rating) {
    case disk::Rating::Overwritten: return "overwritten";
    case disk::Rating::Fragmented:
      if (!options.allRatings) return "fragmented (--only all copies it)";
      break;
    case disk::Rating::Live:
      if (!options.live) return "live";
      break;
    case disk::Rating::Restorable: break;
  }
  // Applies to whatever the switch let through, so --only all does not bring in a file whose chain
  // cannot cover its size.
  if (!e.readable(clusterBytes)) return "its chain is shorter than its size";
  return {};
}

int runRecoverTo(const RecoveryOptions& options, Session& session, std::ostream& out, std::ostream& err) {
  const std::string& target = options.target;
  // An existing target is accepted; the open with O_DIRECTORY then refuses one that is not a
  // folder. Only the last level is created, so its parent has to exist.
  if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
    err << "trambin: " << target << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  FileDescriptor root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    err << "trambin: " << target << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const bool severalDrives = session.places.size() > 1;
  std::string manifest;
  std::map<std::string, std::size_t> written, leftOut;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  int status = 0;
  for (const auto& [drive, paths] : session.places) {
    disk::RecoveryTree tree(*session.drives);
    std::string error;
    if (!tree.open(drive, options.live, error)) {
      err << "trambin: " << error << "\n";
      status = 1;
      continue;
    }
    const std::vector<bool> chosen = chosenEntries(tree, paths);
    std::vector<std::size_t> todo;
    // Directories are not queued, because CopyOut makes them when a file below needs one. A
    // directory with no copied file therefore does not appear in the target.
    for (std::size_t i = 0; i < tree.entries().size(); ++i)
      if (chosen[i] && !tree.entries()[i].directory && (tree.entries()[i].deleted || options.live)) todo.push_back(i);
    // Several drives go into a folder each, named by the letter.
    int driveRoot = root.get();
    // Holds the drive's folder open while copyOut, declared later and so destroyed earlier, uses
    // its bare number.
    FileDescriptor driveFolder;
    std::string prefix;
    if (severalDrives) {
      std::optional<Created> made = createIn(root.get(), std::string(1, drive), true, error);
      if (!made) {
        err << "trambin: " << target << "/" << error << "\n";
        return 1;
      }
      prefix = made->name;
      driveFolder = std::move(made->fd);
      driveRoot = driveFolder.get();
    }
    CopyOut copyOut(tree, driveRoot, prefix);
    Progress progress(todo.size());
    std::size_t done = 0;
    for (std::size_t i : todo) {
      const disk::TreeEntry& e = tree.entries()[i];
      Copied result;
      result.leftOut = reasonLeftOut(e, options, tree.clusterBytes());
      // An entry with a reason is never handed to copy. A host write failure leaves the loop
      // before the manifest line is added, but the folders are still stamped and the manifest and
      // summary still written.
      if (result.leftOut.empty() && !copyOut.copy(i, result, bytes, error)) {
        err << "trambin: " << target << "/" << error << "\n";
        status = 1;
        break;
      }
      std::string extra;
      if (result.written) {
        ++written[std::string(disk::ratingWord(e.rating))];
        ++files;
        // Starts with a comma because jsonLine appends extra directly behind its last field.
        extra = ",\"recovered_as\":" + jsonString(result.relative);
        extra += std::string(",\"likeliest_chain\":") + (e.rating == disk::Rating::Fragmented ? "true" : "false");
      } else {
        ++leftOut[result.leftOut];
        extra = ",\"left_out\":" + jsonString(result.leftOut);
      }
      manifest += jsonLine(tree, i, drive, extra) + "\n";
      progress.update(++done, bytes);
    }
    copyOut.stampFolders();
    if (status != 0) break;
  }

  std::string error;
  // Created by the same rule as the files, so the manifest of an earlier run into this folder is
  // kept and the new one gets a numbered name.
  std::optional<Created> made = createIn(root.get(), "trambin-manifest.jsonl", false, error);
  if (!made || !writeAll(made->fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()))) {
    err << "trambin: " << target << "/" << (made ? made->name + ": " + std::strerror(errno) : error) << "\n";
    status = 1;
  }
  out << "Recovered into " << target << ": " << files << (files == 1 ? " file, " : " files, ") << bytes << " bytes";
  if (!written.empty()) {
    out << " (";
    bool first = true;
    for (const auto& [rating, n] : written) out << (first ? "" : ", ") << n << " " << rating, first = false;
    out << ")";
  }
  out << "\n";
  std::size_t left = 0;
  for (const auto& [reason, n] : leftOut) left += n;
  if (left > 0) {
    out << "Left out: " << left << (left == 1 ? " file" : " files") << "\n";
    for (const auto& [reason, n] : leftOut) out << "  " << n << " " << reason << "\n";
  }
  if (made) out << "Manifest: " << target << "/" << made->name << "\n";
  out.flush();
  return status;
}

}  // namespace

// The loop only sorts the words and stops at the first error; whether the options fit together is
// checked afterwards, so their order on the command line is free. Callers must look at error
// before using options.
SplitCommandLine splitRecoveryOptions(const std::vector<std::string>& args) {
  SplitCommandLine split;
  RecoveryOptions& o = split.options;
  std::string only;
  bool sawOnly = false;
  auto setMode = [&](RecoveryMode mode, std::string_view word) {
    // Repeating the same mode is allowed, and for one with a folder the last value counts.
    if (o.mode != RecoveryMode::None && o.mode != mode)
      split.error = std::string(word) + ": only one of --list, --recover-to and --mount";
    o.mode = mode;
  };
  for (std::size_t i = 0; i < args.size() && split.error.empty(); ++i) {
    const std::string& word = args[i];
    std::optional<platform::OptionValue> taken;
    if (word == "--") {
      // The "--" itself goes along, so the host options see the same end mark.
      split.rest.insert(split.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    // These host options have their value in the next word. Both are passed on together, so the
    // value is not taken for an option of this program.
    if (word == "--drive" || word == "--current" || word == "--dos-version" || word == "--lang") {
      split.rest.push_back(word);
      if (i + 1 < args.size()) split.rest.push_back(args[++i]);
    } else if (word == "--list") {
      setMode(RecoveryMode::List, word);
    } else if (word == "--json") {
      o.json = true;
    } else if (word == "--live") {
      o.live = true;
    } else if (word == "--deleted-only") {
      o.deletedOnly = true;
    } else if ((taken = platform::takeValue(args, i, "--recover-to"))) {
      if (!taken->ok()) split.error = taken->error;
      setMode(RecoveryMode::RecoverTo, "--recover-to");
      o.target = taken->value;
    } else if ((taken = platform::takeValue(args, i, "--mount"))) {
      if (!taken->ok()) split.error = taken->error;
      setMode(RecoveryMode::Mount, "--mount");
      o.target = taken->value;
    } else if ((taken = platform::takeValue(args, i, "--only"))) {
      if (!taken->ok()) split.error = taken->error;
      sawOnly = true;
      only = taken->value;
    } else {
      split.rest.push_back(word);
    }
  }
  if (!split.error.empty()) return split;
  // The chain reports one error only, the first that applies: "--json --live" without a mode
  // complains about --json.
  if ((o.mode == RecoveryMode::RecoverTo || o.mode == RecoveryMode::Mount) && o.target.empty())
    split.error = "the folder to write into or mount on is missing";
  else if (o.json && o.mode != RecoveryMode::List)
    split.error = "--json: goes with --list";
  else if (sawOnly && o.mode != RecoveryMode::RecoverTo)
    split.error = "--only: goes with --recover-to";
  else if (sawOnly && only != "restorable" && only != "all")
    split.error = "--only " + only + ": expected restorable or all";
  else if (o.live && o.mode != RecoveryMode::RecoverTo)
    split.error = "--live: goes with --recover-to (--mount shows the live files unless --deleted-only)";
  else if (o.deletedOnly && o.mode != RecoveryMode::Mount)
    split.error = "--deleted-only: goes with --mount";
  // Only "all" turns this on; "restorable" or no --only at all leaves fragmented files out.
  o.allRatings = only == "all";
  return split;
}

int runRecovery(const RecoveryOptions& options, const std::vector<std::string>& hostWords, std::ostream& out,
                std::ostream& err) {
  Session session;
  if (const int status = openSession(hostWords, session, err); status != 0) return status;
  switch (options.mode) {
    case RecoveryMode::List: return runList(options, session, out, err);
    case RecoveryMode::RecoverTo: return runRecoverTo(options, session, out, err);
    case RecoveryMode::Mount: {
      // The path list must be empty, which openSession ensures for "D:"; "D:\docs" or a second
      // drive is refused.
      if (session.places.size() != 1 || !session.places.begin()->second.empty()) {
        err << "trambin: --mount: one drive (D:), no paths\n";
        return usageStatus;
      }
      return mountDrive(*session.drives, session.places.begin()->first, options, err);
    }
    case RecoveryMode::None: break;
  }
  return usageStatus;
}

}  // namespace trambin
