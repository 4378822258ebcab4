/*
 * Serves a host folder as a DOS drive: 8.3 names are mapped to host files, and host metadata and
 * errno values to DOS attributes, stamps and error codes. Operations on a name first walk from
 * root_ to its directory with openDirectory, then look the name up in a fresh sorted listing and
 * act on the host name found there. Nothing is cached between calls; a search keeps its place in
 * the caller's SearchArea. create and open hand out raw descriptors that the caller owns and
 * passes, with a position of its own, to read and write.
 */
#include "storage/host_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace platform {
namespace {

// The geometry told to DOS programs, whatever the host file system uses: 512 * 64 = 32768 bytes
// per cluster. With at most 65535 clusters the product is 2147450880, which stays below 2 GiB and
// fits the 32-bit FreeSpace::freeBytes.
constexpr std::uint32_t reportedBytesPerSector = 512;
constexpr std::uint32_t reportedSectorsPerCluster = 64;
constexpr std::uint64_t reportedClusterBytes = reportedBytesPerSector * reportedSectorsPerCluster;
constexpr std::uint64_t maxReportedClusters = 65535;

// Owns one descriptor, so that every early return closes it; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping leaves the old descriptor in other, whose destructor closes it.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// info is taken at listing time without following links; hostName keeps the spelling on disk,
// which the host calls need.
struct HostEntry {
  DosName name{};
  std::string hostName;
  struct stat info {};
};

// The 8.3 name a host name is seen under, if it has one: it must fold without being cut.
std::optional<DosName> dosNameOf(const std::string& hostName) {
  // Folding cuts long parts silently, so the result is compared with the upper-cased original:
  // "longfilename.txt" folds to "LONGFILE.TXT", differs from "LONGFILENAME.TXT" and gets no DOS
  // name.
  const std::string cp = utf8ToCp437(hostName);
  DosName name;
  if (!foldDosName(cp, false, name)) return std::nullopt;
  std::string upper = cp;
  for (char& c : upper) c = static_cast<char>(dosUpperCase(static_cast<std::uint8_t>(c)));
  if (formatDosName(name) != upper) return std::nullopt;
  return name;
}

// The regular files and directories of a folder that have 8.3 names, in the order of their host
// names; of two host names folding to one 8.3 name the first counts.
std::vector<HostEntry> listFolder(int dirFd) {
  std::vector<HostEntry> entries;
  // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and dirFd
  // stays open for the caller. Both share one read offset, hence the rewind before reading.
  const int copy = ::dup(dirFd);
  if (copy < 0) return entries;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return entries;
  }
  ::rewinddir(dir);
  while (const dirent* d = ::readdir(dir)) {
    const std::string hostName = d->d_name;
    auto name = dosNameOf(hostName);
    if (!name) continue;
    HostEntry e;
    e.name = *name;
    e.hostName = hostName;
    // A link is examined itself, not its target, so the next test drops it. An entry that vanished
    // since readdir is skipped.
    if (::fstatat(dirFd, hostName.c_str(), &e.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(e.info.st_mode) && !S_ISDIR(e.info.st_mode)) continue;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // readdir promises no order, but findNext counts positions in this list. The byte order also
  // settles duplicates: "BRIEF.DOC" sorts before "brief.doc", so the upper-case file is the one
  // seen.
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.hostName < b.hostName; });
  std::vector<HostEntry> unique;
  for (auto& e : entries)
    if (std::none_of(unique.begin(), unique.end(), [&](const HostEntry& u) { return u.name == e.name; }))
      unique.push_back(std::move(e));
  return unique;
}

// Searches the same listing as findNext, so both agree on which of two clashing host names counts.
// Each lookup costs a full listing of the folder.
std::optional<HostEntry> findEntry(int dirFd, const DosName& name) {
  for (auto& e : listFolder(dirFd))
    if (e.name == name) return e;
  return std::nullopt;
}

// Hidden and System have no counterpart in the host mode and are never reported. Files always
// carry Archive; ReadOnly depends on the owner's write bit alone, and directories never show it.
std::uint8_t attributesOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return DosAttribute::Directory;
  std::uint8_t attributes = DosAttribute::Archive;
  if (!(info.st_mode & S_IWUSR)) attributes |= DosAttribute::ReadOnly;
  return attributes;
}

// otherwise is the answer for errno values without a DOS meaning of their own.
DosError errorOf(int error, DosError otherwise) {
  switch (error) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR: return DosError::PathNotFound;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case ENOSPC: return DosError::AccessDenied;
    case EEXIST: return DosError::FileExists;
    case EROFS: return DosError::WriteProtected;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    default: return otherwise;
  }
}

// tm_year counts from 1900, so 80 is 1980, the first year a DOS date can hold; earlier times
// become 1 January 1980.
DosTimestamp stampOf(std::time_t t) {
  std::tm local{};
  if (!::localtime_r(&t, &local) || local.tm_year < 80) return makeDosTimestamp(1980, 1, 1, 0, 0, 0);
  return makeDosTimestamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
}

// An empty path gives the root folder itself. A root that cannot be opened counts as a drive
// without medium, a failing component as a path error.
DosResult<UniqueFd> openDirectory(const std::filesystem::path& root,
                                  std::span<const DosName> path) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return {DosError::NotReady};
  for (const DosName& component : path) {
    auto entry = findEntry(fd.get(), component);
    if (!entry || !S_ISDIR(entry->info.st_mode)) return {DosError::PathNotFound};
    // Opening relative to the parent descriptor with O_NOFOLLOW keeps the walk inside the root
    // even if the directory is replaced by a link after the listing.
    UniqueFd next(::openat(fd.get(), entry->hostName.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0)
      return {errno == ELOOP ? DosError::AccessDenied : DosError::PathNotFound};
    // The swap puts the parent into next, which closes it at the end of this round.
    fd = std::move(next);
  }
  return {DosError::None, std::move(fd)};
}

}  // namespace

DosError HostFolder::checkDirectory(std::span<const DosName> directory) const {
  return openDirectory(root_, directory).error;
}

// On success the caller must close the descriptor. Hidden and System are accepted but leave no
// trace on the host file.
DosResult<int> HostFolder::create(std::span<const DosName> directory, const DosName& name,
                                  CreateMode mode, std::uint8_t attributes) const {
  if (attributes & ~(DosAttribute::ReadOnly | DosAttribute::Hidden | DosAttribute::System |
                     DosAttribute::Archive))
    return {DosError::AccessDenied};
  auto dir = openDirectory(root_, directory);
  if (!dir.ok()) return {dir.error};
  UniqueFd fd;
  // An existing file keeps its host spelling: creating "BRIEF.DOC" over "brief.doc" empties the
  // latter.
  if (auto existing = findEntry(dir.value.get(), name)) {
    if (mode == CreateMode::NewOnly) return {DosError::FileExists};
    if (attributesOf(existing->info) & (DosAttribute::Directory | DosAttribute::ReadOnly))
      return {DosError::AccessDenied};
    // There is no O_CREAT here, so a file removed since the lookup gives FileNotFound instead of
    // coming back.
    fd = UniqueFd(::openat(dir.value.get(), existing->hostName.c_str(),
                           O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  } else {
    // O_EXCL never follows a link: a link of that name makes the creation fail.
    const std::string dosName = formatDosName(name);
    const std::string hostName = cp437ToUtf8(
        std::span(reinterpret_cast<const std::uint8_t*>(dosName.data()), dosName.size()));
    fd = UniqueFd(::openat(dir.value.get(), hostName.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // The name is taken by something the listing leaves out, such as a link. Truncate cannot empty
    // that, and FileExists is the answer for NewOnly.
    if (fd.get() < 0 && errno == EEXIST && mode == CreateMode::Truncate)
      return {DosError::AccessDenied};
  }
  if (fd.get() < 0) return {errorOf(errno, DosError::AccessDenied)};
  // The write bits go after opening, since permissions are checked at open time: this descriptor
  // can still write while later opens see a read-only file.
  if (attributes & DosAttribute::ReadOnly) {
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0) ::fchmod(fd.get(), info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  return {DosError::None, fd.release()};
}

DosResult<int> HostFolder::open(std::span<const DosName> directory, const DosName& name,
                                OpenAccess access) const {
  auto dir = openDirectory(root_, directory);
  if (!dir.ok()) return {dir.error};
  auto existing = findEntry(dir.value.get(), name);
  if (!existing) return {DosError::FileNotFound};
  const std::uint8_t attributes = attributesOf(existing->info);
  if (attributes & DosAttribute::Directory) return {DosError::AccessDenied};
  // Tested here as well as by the host, because a privileged process may open a file for writing
  // despite its mode.
  if (access != OpenAccess::Read && (attributes & DosAttribute::ReadOnly))
    return {DosError::AccessDenied};
  const int flags = access == OpenAccess::Read ? O_RDONLY
                    : access == OpenAccess::Write ? O_WRONLY
                                                  : O_RDWR;
  const int fd = ::openat(dir.value.get(), existing->hostName.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {errorOf(errno, DosError::AccessDenied)};
  return {DosError::None, fd};
}

// Tells whether the name still leads to the file behind fd. Device and inode are compared
// together, as inode numbers are unique only within one device; a file deleted and created anew
// under the same name fails the test.
DosError HostFolder::checkOpenFile(std::span<const DosName> directory, const DosName& name,
                                   int fd) const {
  auto dir = openDirectory(root_, directory);
  if (!dir.ok()) return DosError::InvalidHandle;
  const auto entry = findEntry(dir.value.get(), name);
  struct stat open {};
  if (!entry || ::fstat(fd, &open) != 0 || entry->info.st_dev != open.st_dev ||
      entry->info.st_ino != open.st_ino)
    return DosError::InvalidHandle;
  return DosError::None;
}

DosError HostFolder::remove(std::span<const DosName> directory, const DosName& name) const {
  auto dir = openDirectory(root_, directory);
  if (!dir.ok()) return dir.error;
  auto existing = findEntry(dir.value.get(), name);
  if (!existing) return DosError::FileNotFound;
  // The host's unlink asks for write permission on the directory, not on the file, so the DOS
  // read-only rule has to be enforced here.
  if (attributesOf(existing->info) & (DosAttribute::Directory | DosAttribute::ReadOnly))
    return DosError::AccessDenied;
  if (::unlinkat(dir.value.get(), existing->hostName.c_str(), 0) != 0)
    return errorOf(errno, DosError::AccessDenied);
  return DosError::None;
}

DosResult<std::uint8_t> HostFolder::getAttributes(std::span<const DosName> directory,
                                                  const DosName& name) const {
  auto dir = openDirectory(root_, directory);
  if (!dir.ok()) return {dir.error};
  auto existing = findEntry(dir.value.get(), name);
  if (!existing) return {DosError::FileNotFound};
  return {DosError::None, attributesOf(existing->info)};
}

// Of the attributes that may change, ReadOnly alone reaches the host; the others are accepted
// without effect.
DosError HostFolder::setAttributes(std::span<const DosName> directory, const DosName& name,
                                   std::uint8_t attributes) const {
  auto dir = openDirectory(root_, directory);
  if (!dir.ok()) return dir.error;
  auto existing = findEntry(dir.value.get(), name);
  if (!existing) return DosError::FileNotFound;
  const std::uint8_t old = attributesOf(existing->info);
  constexpr std::uint8_t fixed = DosAttribute::Directory | DosAttribute::VolumeLabel;
  // The directory and label bits must be passed as they are. For a file with 20h, a request of 30h
  // differs in 10h and is denied; a directory must be given with 10h set.
  if ((attributes & 0xC0) || ((attributes ^ old) & fixed)) return DosError::AccessDenied;
  if (old & DosAttribute::Directory) return DosError::None;
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  // Keeps the permission bits and drops the file type. Setting ReadOnly turns 0664 into 0444;
  // clearing it gives 0644, as only the owner's write bit is put back.
  mode_t mode = existing->info.st_mode & 07777;
  if (attributes & DosAttribute::ReadOnly) mode &= ~writeBits;
  else if (!(mode & S_IWUSR)) mode |= S_IWUSR;
  // Changing the mode through a descriptor binds it to the file opened, and O_NONBLOCK keeps the
  // open from waiting on a pipe. A file that cannot be opened for reading, such as one of mode
  // 0200, is changed by name.
  UniqueFd fd(::openat(dir.value.get(), existing->hostName.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int rc = fd.get() >= 0 ? ::fchmod(fd.get(), mode)
                               : ::fchmodat(dir.value.get(), existing->hostName.c_str(), mode, 0);
  return rc == 0 ? DosError::None : errorOf(errno, DosError::AccessDenied);
}

// Serves the first call too, with nextSlot at 0. nextSlot is an index into the sorted listing,
// which is read again each time.
DosError HostFolder::findNext(SearchArea& area) const {
  auto dir = openDirectory(root_, area.directory);
  if (!dir.ok()) return dir.error;
  const auto entries = listFolder(dir.value.get());
  for (std::uint32_t i = area.nextSlot; i < entries.size(); ++i) {
    const HostEntry& e = entries[i];
    const std::uint8_t attributes = attributesOf(e.info);
    if (!searchAccepts(attributes, area.mask) || !matchesDosPattern(e.name, area.pattern)) continue;
    area.attributes = attributes;
    area.stamp = stampOf(e.info.st_mtime);
    // DOS sizes have 32 bits: larger files show 4 GiB - 1, and directories show 0.
    area.size = S_ISDIR(e.info.st_mode)
                    ? 0
                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(e.info.st_size, 0xFFFFFFFFu));
    area.entryName = e.name;
    area.name = formatDosName(e.name);
    area.nextSlot = i + 1;
    return DosError::None;
  }
  area.nextSlot = static_cast<std::uint32_t>(entries.size());
  return DosError::NoMoreFiles;
}

DosResult<FreeSpace> HostFolder::freeSpace() const {
  struct statvfs fs {};
  if (::statvfs(root_.c_str(), &fs) != 0) return {DosError::NotReady};
  // f_frsize is the unit of both block counts. 10 GiB free would be 327680 clusters and is
  // reported as 65535.
  auto clusters = [](std::uint64_t blocks, std::uint64_t blockSize) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(blocks * blockSize / reportedClusterBytes, maxReportedClusters));
  };
  return {DosError::None,
          {reportedSectorsPerCluster, reportedBytesPerSector, clusters(fs.f_bavail, fs.f_frsize),
           clusters(fs.f_blocks, fs.f_frsize)}};
}

// pread takes the position as an argument and leaves the descriptor's own offset alone. The loop
// goes on after short reads, so a smaller count means the end of the file.
DosResult<std::uint32_t> HostFolder::read(int fd, std::uint32_t position, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, position + done);
    if (n < 0 && errno == EINTR) continue;
    // EBADF also arises when the descriptor was opened for writing only, which DOS calls access
    // denied.
    if (n < 0) return {errno == EBADF ? DosError::AccessDenied : DosError::ReadFault};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {DosError::None, static_cast<std::uint32_t>(done)};
}

DosResult<std::uint32_t> HostFolder::write(int fd, std::uint32_t position,
                                           std::span<const std::uint8_t> in) {
  if (in.empty()) {
    // Works both ways: it cuts the file at position or extends it with zeros. EBADF and EINVAL are
    // what a descriptor not open for writing gives.
    if (::ftruncate(fd, position) != 0) return {errno == EBADF || errno == EINVAL ? DosError::AccessDenied : DosError::WriteFault};
    return {DosError::None, 0};
  }
  // A DOS file ends at 4 GiB - 1.
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(in.size(), 0xFFFFFFFFu - std::uint64_t{position}));
  // At position FFFFFFF0h a write of 100 bytes is cut to 15; at FFFFFFFFh nothing is left to write
  // and the count is 0.
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::pwrite(fd, in.data() + done, wanted - done, position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EFBIG)) break;  // full: a short count, as DOS gives
    if (n < 0) return {errno == EBADF ? DosError::AccessDenied : DosError::WriteFault};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {DosError::None, static_cast<std::uint32_t>(done)};
}

// Asks the descriptor rather than the name, so it also works for a file that has been renamed or
// removed while open.
DosResult<std::uint32_t> HostFolder::fileSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {DosError::InvalidHandle};
  return {DosError::None,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(info.st_size, 0xFFFFFFFFu))};
}

}  // namespace platform
