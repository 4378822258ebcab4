// The file and block-device backend: pread/pwrite on one descriptor.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/block_device.h"

namespace platform {

namespace {

class FileDevice : public BlockDevice {
 public:
  FileDevice(int fd, std::uint64_t size, bool writable, bool regular)
      : fd_(fd), size_(size), writable_(writable), regular_(regular) {}
  ~FileDevice() override { ::close(fd_); }
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;

  std::uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (!writable_ || offset > size_ || in.size() > size_ - offset) return false;
    // An image another program cut short is not grown back by a write past its new end.
    struct stat st {};
    if (regular_ && (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < offset + in.size()))
      return false;
    std::size_t done = 0;
    while (done < in.size()) {
      ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool flush() override { return !writable_ || ::fdatasync(fd_) == 0; }

  // The kernel reads the range in the background; a cold card's FAT then comes while the
  // program sets up its screen, in large requests rather than as the first read asks.
  void willRead(std::uint64_t offset, std::uint64_t length) override {
    if (offset >= size_) return;
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(std::min(length, size_ - offset)),
                          POSIX_FADV_WILLNEED);
  }

 private:
  int fd_;
  std::uint64_t size_;
  bool writable_;
  bool regular_;
};

std::string errorPhrase(int error) {
  switch (error) {
    case ENOENT: return "file not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTDIR: return "a part of the path is not a folder";
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return "no medium";
    default: return std::strerror(error);
  }
}

}  // namespace

FileDeviceOpenResult openFileDevice(const std::string& path, bool forWriting) {
  FileDeviceOpenResult result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    result.error = errorPhrase(errno);
    return result;
  }
  bool blockDevice = S_ISBLK(st.st_mode);
  if (!blockDevice && !S_ISREG(st.st_mode)) {
    result.error = "not a regular file or block device";
    return result;
  }

  int fd = -1;
  bool writable = false;
  if (forWriting) {
    // O_EXCL on a block device fails with EBUSY while the kernel holds it (mounted, or a
    // partition of it mounted): such a device must not be written behind the kernel's back.
    int flags = O_RDWR | O_CLOEXEC | (blockDevice ? O_EXCL : 0);
    fd = ::open(path.c_str(), flags);
    if (fd >= 0) {
      writable = true;
    } else if (blockDevice && errno == EBUSY) {
      result.mounted = true;
    } else if (errno != EACCES && errno != EROFS && errno != EPERM) {
      result.error = errorPhrase(errno);
      return result;
    }
  }
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      result.error = errorPhrase(errno);
      return result;
    }
  }
  if (writable && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    result.error = errno == EWOULDBLOCK ? "in use by another program" : errorPhrase(errno);
    return result;
  }

  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (blockDevice) {
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      result.error = errorPhrase(errno);
      ::close(fd);
      return result;
    }
    size = bytes;
  }
  result.device = std::make_unique<FileDevice>(fd, size, writable, !blockDevice);
  return result;
}

}  // namespace platform
