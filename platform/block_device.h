#pragma once
// The bytes of one volume: a whole image or device, one partition of it, or a byte vector in tests.
// Offsets are relative to the volume's first byte.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace platform {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool writable() const = 0;
  // Reads out.size() bytes at offset; false on an I/O error or when the range passes the end.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes all of in at offset; false on an I/O error, a read-only device or a range past the end.
  virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;
  // Makes every completed write durable (fdatasync on files and devices).
  virtual bool flush() = 0;
};

// The in-memory backend: the device works on the vector it is given, which the caller (a test)
// keeps and inspects. A fault hook lets tests make chosen transfers fail.
struct MemoryDeviceFaults {
  // Called before each transfer; returning false fails it. isWrite tells reads from writes.
  std::function<bool(bool isWrite, std::uint64_t offset, std::size_t length)> allow;
};

}  // namespace platform
