/*
 * Carries out the journals' file operations in two ways: on POSIX files, and in a map in memory.
 * On the host a new journal is written under a temporary name, synced, renamed to a name not yet
 * taken, and its folder synced, so a crash leaves a complete journal or none under the final name.
 * Opening an existing one first checks up to three folders above it, then the opened descriptor.
 * In both variants create, patch and remove ask an optional hook before their steps. On the host
 * makeFolder has to come before the first create in a folder, since create makes none.
 */
#include "journal/journal_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".". Applied
// again and again it ends at "/" or ".", the two values at which trustedFolders stops.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string phrase(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "no space left for the journal";
    case EACCES:
    case EPERM: return "the journal folder is not writable";
    case EROFS: return "the journal folder is on a read-only file system";
    default: return std::strerror(error);
  }
}

// A folder the user owns, that no one else may write to, and no symbolic link.
bool trustedFolder(const std::string& folder, std::string& error) {
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder fails S_ISDIR here; stat would follow it
  // and report the target.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "the journal folder " + folder + " is not a folder";
    return false;
  }
  // Only the write bits of group and others count: mode 0755 passes, 0775 does not.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "the journal folder " + folder + " belongs to someone else or is writable by others";
    return false;
  }
  return true;
}

// The folder and the two above it (see makeFolder).
bool trustedFolders(const std::string& folder, std::string& error) {
  std::string at = folder;
  // For /s/fatrescue/journals/V this checks V, journals and fatrescue and leaves /s alone. A
  // shorter path ends the loop early, with "/" and "." themselves unchecked.
  for (int level = 0; level < 3 && at != "/" && at != "."; ++level) {
    if (!trustedFolder(at, error)) return false;
    at = folderOf(at);
  }
  return true;
}

// The user's own plain file, opened without following a link.
int openOwnFile(const std::string& path, int flags, std::string& error) {
  std::string folderError;
  if (!trustedFolders(folderOf(path), folderError)) {
    error = folderError;
    return -1;
  }
  // O_NOFOLLOW refuses a link only in the last part of the path, which is why the folders are
  // checked separately above.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? "the journal is a symbolic link" : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Asked of the descriptor and not of the path, so the file examined is the one used afterwards,
  // even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error = "the journal is not the user's own file";
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

bool syncFolder(const std::string& folder) {
  // A new, renamed or removed name belongs to the folder's data, and syncing the file alone does
  // not guarantee that it lasts.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// pwrite may store less than asked, so the loop goes on from done: if 600 of 1000 bytes were
// written, the next call writes 400 at offset + 600. An empty span succeeds without a call.
bool writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, yet the callers build their message from it.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Renames onto a name that must not exist yet.
bool renameNew(const std::string& from, const std::string& to) {
  // A plain rename would silently replace a journal already there; with the flag it fails with
  // EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean that the flag or the call is not supported. Everything else, EEXIST
  // included, is a real failure, and errno is left for create to phrase.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  // A temporary name that could not be unlinked is no failure: the contents already stand under
  // the final name.
  return true;
}

class HostJournalFiles : public JournalFiles {
 public:
  explicit HostJournalFiles(JournalHook hook) : hook_(std::move(hook)) {}

  bool makeFolder(const std::string& folder, std::string& error) override {
    std::string partial;
    std::size_t at = 0;
    while (at != std::string::npos) {
      // Searching from at + 1 skips a leading slash: "/a/b" gives partial "/a", then "/a/b" when
      // the search returns npos, which also ends the loop.
      at = folder.find('/', at + 1);
      partial = folder.substr(0, at);
      if (partial.empty()) continue;
      if (::mkdir(partial.c_str(), 0700) == 0) {
        // The new folder's name is made durable before any journal in it counts on it.
        if (!syncFolder(folderOf(partial))) {
          error = phrase(errno) + " (" + partial + ")";
          return false;
        }
      } else if (errno != EEXIST) {
        error = phrase(errno) + " (" + partial + ")";
        return false;
      }
    }
    // mkdir reports EEXIST for a plain file or a link of that name too, so the last levels are
    // examined whether they were just made or found.
    return trustedFolders(folder, error);
  }

  std::vector<std::string> list(const std::string& folder) override {
    std::vector<std::string> names;
    // The names come unsorted, as readdir yields them, and include subfolders and leftover ".tmp"
    // files, so callers have to sort and filter.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  bool create(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) override {
    if (!trustedFolders(folderOf(path), error)) return false;
    const std::string temporary = path + ".tmp";
    // Never through a name someone left there: a leftover is removed (a link, not its target),
    // and the file is made anew.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), flags, 0600);
    if (fd < 0) {
      error = phrase(errno);
      return false;
    }
    // The && chain fixes the order: no sync before all bytes are written, and no rename before the
    // sync. Without the fsync the final name could survive a crash with incomplete contents.
    bool ok = step(JournalStep::Write, temporary, bytes.size()) && writeAll(fd, bytes, 0) &&
              step(JournalStep::Sync, temporary, 0) && ::fsync(fd) == 0;
    if (!ok) error = phrase(errno);
    // close stands first so that the descriptor is closed even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    if (ok && !(step(JournalStep::Rename, path, 0) && renameNew(temporary, path))) {
      error = errno == EEXIST ? "a journal of that name is already there" : phrase(errno);
      ok = false;
    }
    if (!ok) {
      ::unlink(temporary.c_str());
      // A failed close is the one failure above that sets no phrase.
      if (error.empty()) error = "the journal could not be written";
      return false;
    }
    // The rename lasts through a crash only once the folder is synced. If that fails the finished
    // file is unlinked again, since the caller is told there is no journal.
    if (!(step(JournalStep::Sync, folderOf(path), 0) && syncFolder(folderOf(path)))) {
      error = phrase(errno);
      ::unlink(path.c_str());
      return false;
    }
    return true;
  }

  bool patch(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             std::string& error) override {
    const int fd = openOwnFile(path, O_WRONLY, error);
    if (fd < 0) return false;
    // fdatasync leaves out only metadata, such as times, that reading the bytes back does not
    // need. After a failed sync the file may hold the old or the new bytes, so false does not mean
    // unchanged.
    const bool ok = step(JournalStep::Write, path, bytes.size()) && writeAll(fd, bytes, offset) &&
                    step(JournalStep::Sync, path, 0) && ::fdatasync(fd) == 0;
    if (!ok) error = phrase(errno);
    ::close(fd);
    return ok;
  }

  std::optional<std::vector<std::uint8_t>> read(const std::string& path, std::size_t limit,
                                                std::string& error) override {
    const int fd = openOwnFile(path, O_RDONLY, error);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
      error = "not a journal file of a plausible size";
      ::close(fd);
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 means the file became shorter since fstat; the comparison of done below then
      // fails the read, and no zero-filled tail is returned.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) {
      error = "the journal could not be read";
      return std::nullopt;
    }
    return bytes;
  }

  std::vector<std::uint8_t> readHead(const std::string& path, std::size_t bytes) override {
    std::vector<std::uint8_t> head(bytes);
    std::string error;
    const int fd = openOwnFile(path, O_RDONLY, error);
    if (fd < 0) return {};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    // Cut to what was read, so the buffer's zeros do not pass for contents: asking 64 bytes of a
    // 20-byte file returns 20.
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
  }

  bool remove(const std::string& path) override {
    // A file already gone counts as removed, so a removal can be repeated.
    if (!step(JournalStep::Remove, path, 0) || (::unlink(path.c_str()) != 0 && errno != ENOENT)) return false;
    // A failure here does not change the result: true says that the name is gone, not that its
    // removal is durable.
    if (step(JournalStep::Sync, folderOf(path), 0)) syncFolder(folderOf(path));
    return true;
  }

 private:
  // The test hook's say on one system call; false with errno set when it fails the call.
  bool step(JournalStep kind, const std::string& path, std::size_t length) {
    if (!hook_) return true;
    // Cleared so that a value left by an earlier call is not taken for the hook's.
    errno = 0;
    if (hook_(kind, path, length)) return true;
    if (errno == 0) errno = EIO;
    return false;
  }
  JournalHook hook_;
};

}  // namespace

std::unique_ptr<JournalFiles> hostJournalFiles(JournalHook hook) {
  return std::make_unique<HostJournalFiles>(std::move(hook));
}

bool MemoryJournalFiles::allowed(JournalStep step, const std::string& path, std::size_t length,
                                 std::string& error) {
  if (!hook_ || hook_(step, path, length)) return true;
  error = "no space left for the journal";
  return false;
}

bool MemoryJournalFiles::makeFolder(const std::string&, std::string&) { return true; }

std::vector<std::string> MemoryJournalFiles::list(const std::string& folder) {
  std::vector<std::string> names;
  // With folder "/j/v", "/j/v/1" is listed as "1", while "/j/v/x/1" is left out for its further
  // slash. The map makes the order sorted.
  const std::string prefix = folder + "/";
  for (const auto& [path, bytes] : files)
    if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
      names.push_back(path.substr(prefix.size()));
  return names;
}

bool MemoryJournalFiles::create(const std::string& path, std::span<const std::uint8_t> bytes,
                                std::string& error) {
  // Both steps are asked before the map is touched, so a refused one stores nothing.
  if (!allowed(JournalStep::Write, path, bytes.size(), error)) return false;
  if (!allowed(JournalStep::Sync, path, 0, error)) return false;
  files[path].assign(bytes.begin(), bytes.end());
  return true;
}

bool MemoryJournalFiles::patch(const std::string& path, std::uint64_t offset,
                               std::span<const std::uint8_t> bytes, std::string& error) {
  auto it = files.find(path);
  // Subtracting avoids a sum that could wrap: in a 100-byte file at offset 90, up to 10 bytes fit.
  // A patch does not lengthen the file.
  if (it == files.end() || offset > it->second.size() || bytes.size() > it->second.size() - offset) {
    error = "the journal is gone";
    return false;
  }
  if (!allowed(JournalStep::Write, path, bytes.size(), error)) return false;
  std::copy(bytes.begin(), bytes.end(), it->second.begin() + static_cast<std::ptrdiff_t>(offset));
  // Asked after the copy, so a refused sync returns false with the new bytes in place.
  return allowed(JournalStep::Sync, path, 0, error);
}

std::optional<std::vector<std::uint8_t>> MemoryJournalFiles::read(const std::string& path, std::size_t limit,
                                                                  std::string& error) {
  auto it = files.find(path);
  if (it == files.end() || it->second.size() > limit) {
    error = "not a journal file of a plausible size";
    return std::nullopt;
  }
  return it->second;
}

std::vector<std::uint8_t> MemoryJournalFiles::readHead(const std::string& path, std::size_t bytes) {
  auto it = files.find(path);
  if (it == files.end()) return {};
  return {it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, it->second.size()))};
}

bool MemoryJournalFiles::remove(const std::string& path) {
  std::string error;
  if (!allowed(JournalStep::Remove, path, 0, error)) return false;
  files.erase(path);
  return true;
}

}  // namespace platform
