/*
 * Keeps two screen buffers, colour and monochrome, and picks the shown one from the equipment
 * bits. Reads and writes go through a segment lookup and a bounds check, and setters count the
 * generation up only when a value really changes. The cell readers turn row and column into an
 * offset and reuse peek().
 */
#include "terminal/video_memory.h"

namespace platform {

namespace {
constexpr std::size_t screenBytes = static_cast<std::size_t>(videoRows) * videoRowBytes;
}

VideoMemory::VideoMemory(VideoConfig config)
    : config_(config), colour_(screenBytes, 0), monochrome_(screenBytes, 0) {
  // A cleared PC screen is blanks in light grey on black.
  for (std::size_t i = 0; i < screenBytes; i += 2) {
    colour_[i] = monochrome_[i] = ' ';
    colour_[i + 1] = monochrome_[i + 1] = 0x07;
  }
  if ((config_.equipmentVideoBits & 0x30) == 0x30) cursorShape_ = {11, 12};
}

void VideoMemory::useMonochromeDisplay() {
  if ((config_.equipmentVideoBits & 0x30) == 0x30) return;
  config_ = VideoConfig::monochrome();
  cursorShape_ = {11, 12};
  ++generation_;
}

std::uint16_t VideoMemory::shownSegment() const {
  return (config_.equipmentVideoBits & 0x30) == 0x30 ? monochromeSegment : colourSegment;
}

std::vector<std::uint8_t>* VideoMemory::segmentBytes(std::uint16_t segment) {
  if (segment == colourSegment) return &colour_;
  if (segment == monochromeSegment) return &monochrome_;
  return nullptr;
}

const std::vector<std::uint8_t>* VideoMemory::segmentBytes(std::uint16_t segment) const {
  return const_cast<VideoMemory*>(this)->segmentBytes(segment);
}

std::uint8_t VideoMemory::peek(std::uint16_t segment, std::uint16_t offset) const {
  if (segment == fontSegment) {
    // The first test keeps the subtraction from going negative; code 65 starts 65 * 8 = 520 bytes
    // past fontOffset.
    if (offset >= fontOffset && static_cast<std::size_t>(offset - fontOffset) < videoFont8x8.size())
      return videoFont8x8[offset - fontOffset];
    return 0;
  }
  const auto* bytes = segmentBytes(segment);
  return bytes && offset < bytes->size() ? (*bytes)[offset] : 0;
}

void VideoMemory::poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  auto* bytes = segmentBytes(segment);
  // Writing the same byte again must not count as drawing.
  if (!bytes || offset >= bytes->size() || (*bytes)[offset] == value) return;
  (*bytes)[offset] = value;
  // The hidden segment is stored too, but a change there is not visible.
  if (segment == shownSegment()) ++generation_;
}

std::uint8_t VideoMemory::character(int row, int column) const {
  // Row 2, column 3 gives 160 + 4 = 164; the attribute is the byte after it.
  return peek(shownSegment(), static_cast<std::uint16_t>((row - 1) * videoRowBytes + (column - 1) * 2));
}

std::uint8_t VideoMemory::attribute(int row, int column) const {
  return peek(shownSegment(),
              static_cast<std::uint16_t>((row - 1) * videoRowBytes + (column - 1) * 2 + 1));
}

std::span<const std::uint8_t> VideoMemory::shownBytes() const {
  // Not null: shownSegment() returns one of the two screen segments.
  return *segmentBytes(shownSegment());
}

void VideoMemory::setCursor(std::uint8_t row, std::uint8_t column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  cursorRow_ = row;
  cursorColumn_ = column;
  ++generation_;
}

void VideoMemory::setCursorShape(CursorShape shape) {
  if (shape == cursorShape_) return;
  cursorShape_ = shape;
  ++generation_;
}

void VideoMemory::setCursorVisible(bool visible) {
  if (visible == cursorVisible_) return;
  cursorVisible_ = visible;
  ++generation_;
}

}  // namespace platform
