/*
 * Implements two block devices: a window that shifts offsets into a parent device, and a memory
 * device over a caller's vector. Both check the range first; the memory device then lets an
 * optional hook cut a transfer short, so tests can provoke I/O errors.
 */
#include "storage/block_device.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Subtracts instead of adding, so a huge offset cannot wrap round: with size 1000, offset 900 and
// length 200, 200 exceeds the remaining 100.
bool inRange(std::uint64_t offset, std::size_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

WindowDevice::WindowDevice(std::shared_ptr<BlockDevice> parent, std::uint64_t offset,
                           std::uint64_t length, bool writable)
    : parent_(std::move(parent)), offset_(offset), writable_(writable && parent_->writable()) {
  std::uint64_t parentSize = parent_->size();
  // A parent of 1000 bytes, offset 600 and length 700 give a window of 400.
  length_ = offset >= parentSize ? 0 : std::min(length, parentSize - offset);
}

bool WindowDevice::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!inRange(offset, out.size(), length_)) return false;
  return parent_->read(offset_ + offset, out);
}

bool WindowDevice::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  if (!writable_ || !inRange(offset, in.size(), length_)) return false;
  return parent_->write(offset_ + offset, in);
}

void WindowDevice::willRead(std::uint64_t offset, std::uint64_t length) {
  // A hint is clipped to the window rather than refused.
  if (offset >= length_) return;
  parent_->willRead(offset_ + offset, std::min(length, length_ - offset));
}

MemoryDevice::MemoryDevice(std::vector<std::uint8_t>& bytes, bool writable)
    : bytes_(bytes), writable_(writable) {}

bool MemoryDevice::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Counts attempts, including refused ones; bytesRead counts only bytes moved.
  ++stats_.reads;
  if (!inRange(offset, out.size(), bytes_.size())) return false;
  std::size_t allowed = hook_ ? hook_(TransferKind::Read, offset, out.size()) : out.size();
  std::size_t moved = std::min(allowed, out.size());
  if (moved > 0) std::memcpy(out.data(), bytes_.data() + offset, moved);
  stats_.bytesRead += moved;
  return moved == out.size();
}

bool MemoryDevice::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  ++stats_.writes;
  // Refused writes never reach the hook.
  if (!writable_ || !inRange(offset, in.size(), bytes_.size())) return false;
  std::size_t allowed = hook_ ? hook_(TransferKind::Write, offset, in.size()) : in.size();
  std::size_t moved = std::min(allowed, in.size());
  if (moved > 0) std::memcpy(bytes_.data() + offset, in.data(), moved);
  stats_.bytesWritten += moved;
  return moved == in.size();
}

bool MemoryDevice::flush() {
  ++stats_.flushes;
  return !hook_ || hook_(TransferKind::Flush, 0, 0) != 0;
}

TransferHook MemoryDevice::failRange(TransferKind kind, std::uint64_t offset, std::uint64_t length) {
  return [=](TransferKind k, std::uint64_t at, std::size_t n) -> std::size_t {
    // Other kinds succeed; a flush has length 0 and needs a non-zero answer.
    if (k != kind) return n == 0 ? 1 : n;
    if (k == TransferKind::Flush) return 0;
    // Half-open ranges: for 512 to 1024, a transfer at 1000 touches, one at 1024 does not.
    bool touches = at < offset + length && offset < at + n;
    return touches ? 0 : n;
  };
}

}  // namespace platform
