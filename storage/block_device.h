#pragma once
// The bytes of one volume: a whole image or device, one partition of it, or a byte vector in tests.
// Offsets are relative to the volume's first byte. Every transfer is all or nothing from the
// caller's point of view: false means the range was not (completely) transferred.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool writable() const = 0;
  // Reads out.size() bytes at offset; false on an I/O error or when the range passes the end
  // (the bytes of out may then be partly overwritten).
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes all of in at offset; false on an I/O error, a read-only device or a range past the end.
  virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;
  // Makes every completed write durable (fdatasync on files and devices).
  virtual bool flush() = 0;
  // Says the range is read soon; a backend may fetch it meanwhile. Nothing is read or changed.
  virtual void willRead(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
};

// ---- file and block-device backend ----

struct FileDeviceOpenResult {
  std::unique_ptr<BlockDevice> device;  // null on failure
  std::string error;                    // one lower-case phrase without the path ("file not found")
  bool mounted = false;                 // a mounted block device, opened read-only for that reason
};

// Opens a regular file or a block device. Asked for writing, it opens read-write and takes an
// exclusive flock, so a second writer (this or another process) is refused ("in use by another
// program"); a block device that is mounted or otherwise held by the kernel is opened read-only
// instead, and a file whose permissions allow reading only is opened read-only (a write-protected
// disk). Anything else (directory, FIFO, missing path, no permission) is an error.
FileDeviceOpenResult openFileDevice(const std::string& path, bool forWriting);

// ---- a window onto another device: a partition, or a read-only view ----

class WindowDevice : public BlockDevice {
 public:
  // The length is cut to what the parent holds past offset (a truncated image stays usable).
  WindowDevice(std::shared_ptr<BlockDevice> parent, std::uint64_t offset, std::uint64_t length,
               bool writable);
  std::uint64_t size() const override { return length_; }
  bool writable() const override { return writable_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override;
  bool flush() override { return parent_->flush(); }
  void willRead(std::uint64_t offset, std::uint64_t length) override;
  std::uint64_t offsetInParent() const { return offset_; }

 private:
  std::shared_ptr<BlockDevice> parent_;
  std::uint64_t offset_;
  std::uint64_t length_;
  bool writable_;
};

// ---- the in-memory backend for tests and the fuzzer ----

enum class TransferKind { Read, Write, Flush };

// Decides the fate of one transfer before it happens. It returns how many bytes of the transfer
// take place: length (or more) lets it succeed, 0 fails it with nothing moved, anything between
// moves that many bytes from the start of the range and then fails (a short transfer). A flush
// has length 0: a non-zero answer lets it succeed, 0 fails it.
using TransferHook =
    std::function<std::size_t(TransferKind kind, std::uint64_t offset, std::size_t length)>;

struct MemoryDeviceStats {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t flushes = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
};

// Works on the vector it is given, which the caller (a test) keeps and inspects; the vector's
// size is the device size and never changes.
class MemoryDevice : public BlockDevice {
 public:
  explicit MemoryDevice(std::vector<std::uint8_t>& bytes, bool writable = true);
  std::uint64_t size() const override { return bytes_.size(); }
  bool writable() const override { return writable_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override;
  bool flush() override;

  // Installs (or, with an empty hook, removes) the fault hook.
  void setTransferHook(TransferHook hook) { hook_ = std::move(hook); }
  const MemoryDeviceStats& stats() const { return stats_; }

  // A hook that fails every transfer of the kind that touches [offset, offset + length).
  static TransferHook failRange(TransferKind kind, std::uint64_t offset, std::uint64_t length);

 private:
  std::vector<std::uint8_t>& bytes_;
  bool writable_;
  TransferHook hook_;
  MemoryDeviceStats stats_;
};

}  // namespace platform
