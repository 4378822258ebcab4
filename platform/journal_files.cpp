/*
 * Stores journals behind the JournalFiles interface, once on the host's file system and once in
 * memory with a hook that can refuse steps. The host class keeps no state between calls: each one
 * opens the path, does its work and closes the descriptor again. A new journal is written under a
 * temporary name, synced and renamed, so its final name does not appear before its bytes are on
 * disk; later changes are patched in place. Failures come back as a false or empty result, in
 * several methods with a text in error.
 */
#include "platform/journal_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The folder whose entry a sync must cover: "/a/j" gives "/a", "/j" gives "/", and a bare "j"
// gives the current folder.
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

// Syncing a file does not make its name durable; on Linux that takes an fsync of the folder
// holding it, which is why a rename or unlink is followed by this.
bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Loops because pwrite may store fewer bytes than asked; done moves both the source and the file
// offset. After a failure, part of the bytes may already be in the file. Empty input succeeds
// without a write.
bool writeAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, so one is supplied here for the callers that pass errno to
      // phrase.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class HostJournalFiles : public JournalFiles {
 public:
  // Creates the path level by level: "/a/b" tries "/a", then "/a/b". The search starts one past
  // the last slash, so a leading slash never yields an empty first part.
  bool makeFolder(const std::string& folder, std::string& error) override {
    std::string partial;
    std::size_t at = 0;
    while (at != std::string::npos) {
      at = folder.find('/', at + 1);
      partial = folder.substr(0, at);
      if (partial.empty()) continue;
      // An existing level is fine, but EEXIST is also what a plain file gives, hence the stat of
      // the full path after the loop.
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        error = phrase(errno) + " (" + partial + ")";
        return false;
      }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = "the journal folder " + folder + " is not a folder";
      return false;
    }
    return true;
  }

  // Gives bare names in directory order, unsorted and unfiltered, so subfolders and a ".tmp" left
  // by an interrupted create can be among them. A folder that cannot be opened looks the same as
  // an empty one.
  std::vector<std::string> list(const std::string& folder) override {
    std::vector<std::string> names;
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
    // The temporary file sits in the same folder because rename is atomic only within one file
    // system. O_TRUNC discards whatever an earlier attempt left there.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = phrase(errno);
      return false;
    }
    // The data must be synced before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    bool ok = writeAll(fd, bytes, 0) && ::fsync(fd) == 0;
    if (!ok) error = phrase(errno);
    // close comes first in the expression so that it runs even after a failed write, and its own
    // failure counts too.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
      error = phrase(errno);
      ok = false;
    }
    if (!ok) {
      ::unlink(temporary.c_str());
      if (error.empty()) error = "the journal could not be written";
      return false;
    }
    // Until the folder is synced the new name may vanish in a crash, so a failure here takes the
    // file away again and reports that no journal was made.
    if (!syncFolder(folderOf(path))) {
      error = phrase(errno);
      ::unlink(path.c_str());
      return false;
    }
    return true;
  }

  // Overwrites bytes in place, without O_CREAT, so a missing journal is an error and not a new
  // file. Unlike create this is not atomic: after a failure the range may hold a mix of old and
  // new bytes.
  bool patch(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             std::string& error) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      error = phrase(errno);
      return false;
    }
    const bool ok = writeAll(fd, bytes, offset) && ::fdatasync(fd) == 0;
    if (!ok) error = phrase(errno);
    ::close(fd);
    return ok;
  }

  std::optional<std::vector<std::uint8_t>> read(const std::string& path, std::size_t limit,
                                                std::string& error) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = phrase(errno);
      return std::nullopt;
    }
    struct stat st {};
    // The size is checked against limit before the buffer is allocated, so an oversized file costs
    // no memory.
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
      // An error or an early end of file both stop the loop; the comparison of done with the
      // expected size then turns either into a failure.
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

  // For a look at the start only: a shorter file gives fewer bytes, and a failed open or read
  // gives none, without an error text.
  std::vector<std::uint8_t> readHead(const std::string& path, std::size_t bytes) override {
    std::vector<std::uint8_t> head(bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
  }

  bool remove(const std::string& path) override {
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    syncFolder(folderOf(path));
    return true;
  }
};

}  // namespace

std::unique_ptr<JournalFiles> hostJournalFiles() { return std::make_unique<HostJournalFiles>(); }

// Without a hook every step passes. A refusal gives the same text whichever step was refused.
bool MemoryJournalFiles::allowed(JournalStep step, const std::string& path, std::size_t length,
                                 std::string& error) {
  if (!hook_ || hook_(step, path, length)) return true;
  error = "no space left for the journal";
  return false;
}

// Paths are plain keys of files here, so there is no folder to create.
bool MemoryJournalFiles::makeFolder(const std::string&, std::string&) { return true; }

std::vector<std::string> MemoryJournalFiles::list(const std::string& folder) {
  std::vector<std::string> names;
  const std::string prefix = folder + "/";
  // Only direct children count: for folder "j", "j/a" gives "a", while "j/b/c" and "jk/a" are
  // passed over.
  for (const auto& [path, bytes] : files)
    if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
      names.push_back(path.substr(prefix.size()));
  return names;
}

bool MemoryJournalFiles::create(const std::string& path, std::span<const std::uint8_t> bytes,
                                std::string& error) {
  // Both steps are asked before files is touched, so a refused create leaves an earlier journal
  // under that path as it was.
  if (!allowed(JournalStep::Write, path, bytes.size(), error)) return false;
  if (!allowed(JournalStep::Sync, path, 0, error)) return false;
  files[path].assign(bytes.begin(), bytes.end());
  return true;
}

bool MemoryJournalFiles::patch(const std::string& path, std::uint64_t offset,
                               std::span<const std::uint8_t> bytes, std::string& error) {
  auto it = files.find(path);
  // Testing offset first keeps the subtraction from wrapping. With 512 bytes stored and offset
  // 500, 12 bytes fit and 13 are refused.
  if (it == files.end() || offset > it->second.size() || bytes.size() > it->second.size() - offset) {
    error = "the journal is gone";
    return false;
  }
  if (!allowed(JournalStep::Write, path, bytes.size(), error)) return false;
  std::copy(bytes.begin(), bytes.end(), it->second.begin() + static_cast<std::ptrdiff_t>(offset));
  // The sync is asked after the copy, so a refusal returns false with the new bytes already in
  // place, a state the host's patch can leave as well.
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
  // The count is cut to the stored size, which keeps the end iterator inside the vector.
  return {it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, it->second.size()))};
}

// Erasing an absent path does nothing and still returns true, matching the host's treatment of a
// missing file.
bool MemoryJournalFiles::remove(const std::string& path) {
  std::string error;
  if (!allowed(JournalStep::Remove, path, 0, error)) return false;
  files.erase(path);
  return true;
}

}  // namespace platform
