#pragma once
// The DOS file services on the files of one host folder (a drive letter mapped to a folder).
// Host names are seen as 8.3 names in upper case; names that do not fold to one are invisible,
// and so are symbolic links and special files. Nothing reaches outside the folder: every name is
// opened relative to the folder, one component at a time, with O_NOFOLLOW, and the components
// are 8.3 names that cannot hold a separator, "." or "..".

#include <cstdint>
#include <filesystem>
#include <span>

#include "storage/file_services.h"

namespace platform {

class HostFolder {
 public:
  explicit HostFolder(std::filesystem::path root) : root_(std::move(root)) {}

  DosError checkDirectory(std::span<const DosName> directory) const;
  // The results are open file descriptors; the caller closes them.
  DosResult<int> create(std::span<const DosName> directory, const DosName& name, CreateMode mode,
                        std::uint8_t attributes) const;
  DosResult<int> open(std::span<const DosName> directory, const DosName& name,
                      OpenAccess access) const;
  DosError remove(std::span<const DosName> directory, const DosName& name) const;
  // Whether the file open as fd is still the one that name in directory names: InvalidHandle
  // when the folder or the file has been removed, renamed or replaced since it was opened.
  DosError checkOpenFile(std::span<const DosName> directory, const DosName& name, int fd) const;
  DosResult<std::uint8_t> getAttributes(std::span<const DosName> directory,
                                        const DosName& name) const;
  // Only the read-only bit is kept (as the owner's write permission); hidden, system and archive
  // are accepted and not stored.
  DosError setAttributes(std::span<const DosName> directory, const DosName& name,
                         std::uint8_t attributes) const;
  // Entries come in the order of their host names.
  DosError findNext(SearchArea& area) const;
  // In clusters of 32 KiB, at most 65,535 of them: less than 2 GiB, as DOS reports it.
  DosResult<FreeSpace> freeSpace() const;

  static DosResult<std::uint32_t> read(int fd, std::uint32_t position, std::span<std::uint8_t> out);
  // An empty write sets the length to position; a full disk gives a short count.
  static DosResult<std::uint32_t> write(int fd, std::uint32_t position,
                                        std::span<const std::uint8_t> in);
  static DosResult<std::uint32_t> fileSize(int fd);

 private:
  std::filesystem::path root_;
};

}  // namespace platform
