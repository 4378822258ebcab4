// Screen cells, cursor and colours: the adapter kind, colour adaptation, and the byte copies
// through which the drawing routines reach screen memory.

#include <algorithm>

#include "textscreen/text_screen.h"

namespace textscreen {

// Finds out whether the display is colour or monochrome, fits attributes to it, and copies bytes
// between caller buffers and screen memory. The adapter kind is worked out at the first
// adaptAttribute call and kept in adapter_, which reads Unknown until then; the screen segment is
// looked up afresh on each request. The video, keyboard and clock objects are held by reference
// and must outlive this one.
TextScreen::TextScreen(platform::VideoMemory& video, platform::Keyboard& keyboard,
                       platform::Clock& clock, ProgramExit exit)
    : video_(video), keyboard_(keyboard), clock_(clock), exit_(std::move(exit)) {}

std::uint16_t TextScreen::screenSegment() {
  std::int32_t segment = 0;
  videoSegment(segment);
  return static_cast<std::uint16_t>(segment);
}

void TextScreen::adaptAttribute(std::int32_t& attribute) {
  if (adapter_ == AdapterKind::Unknown) {
    adapter_ = AdapterKind::Monochrome;
    const auto& config = video_.config();
    // Colour needs both tests to pass; if either points to monochrome, the default set above
    // stays.
    if ((config.equipmentVideoBits & 0x30) != 0x30 &&
        config.enhancedAdapter != platform::EnhancedAdapter::Monochrome)
      adapter_ = AdapterKind::Colour;
  }
  if (adapter_ == AdapterKind::Colour) return;
  const std::int32_t a = attribute & 0xFF;
  // Leaves out bright and blink, so normal (0x07) and reverse (0x70) pass unchanged with or
  // without them. Other combinations become normal video with those two bits kept: 0x1E turns into
  // 0x0F.
  const std::int32_t colours = a & 0x77;
  if (colours == 0x07 || colours == 0x70) return;
  attribute = 0x07 | (a & 0x88);
}

// The attribute is adapted and cut to its low byte in place, and the others are derived from that
// result. On a colour display 0x1E gives reverse 0x69, bright 0x16, blink 0x9E and reverse bright
// 0x61.
void TextScreen::deriveColours(std::int32_t& attribute, std::int32_t& reverse,
                               std::int32_t& bright, std::int32_t& blink,
                               std::int32_t& reverseBright) {
  adaptAttribute(attribute);
  attribute &= 0xFF;
  reverse = ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07) | (attribute & 0x88);
  // The exclusive or toggles the bit, so an attribute that is already bright comes out dim; blink
  // works the same way.
  bright = attribute ^ 0x08;
  blink = attribute ^ 0x80;
  reverseBright = reverse ^ 0x08;
}

void TextScreen::videoSegment(std::int32_t& segment) {
  // Looks at the equipment bits alone, not at adapter_, so a display treated as monochrome for
  // attributes can still use the colour segment.
  segment = (video_.config().equipmentVideoBits & 0x30) == 0x30 ? platform::monochromeSegment
                                                                 : platform::colourSegment;
}

void TextScreen::setCursor(const std::int32_t& row, const std::int32_t& column) {
  video_.setCursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

// Segment, offset and count use their low 16 bits; addresses wrap within the segment as they
// do on the PC. The buffer's size bounds every copy.
void TextScreen::peekBytes(const std::int32_t& segment, const std::int32_t& offset,
                           MutableText buffer, const std::int32_t& count) {
  const auto seg = static_cast<std::uint16_t>(segment);
  // A negative count becomes large, -1 being 65535, and the buffer size then limits it.
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), buffer.size());
  for (std::size_t i = 0; i < n; ++i)
    buffer[i] = video_.peek(seg, static_cast<std::uint16_t>(offset + static_cast<std::int32_t>(i)));
}

void TextScreen::pokeBytes(const std::int32_t& segment, const std::int32_t& offset, Text buffer,
                           const std::int32_t& count) {
  const auto seg = static_cast<std::uint16_t>(segment);
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), buffer.size());
  for (std::size_t i = 0; i < n; ++i)
    video_.poke(seg, static_cast<std::uint16_t>(offset + static_cast<std::int32_t>(i)), buffer[i]);
}

void TextScreen::peekAlternateBytes(const std::int32_t& segment, const std::int32_t& offset,
                                    MutableText buffer, const std::int32_t& count) {
  const auto seg = static_cast<std::uint16_t>(segment);
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), buffer.size());
  // Steps two bytes in memory for each byte in the buffer, so an even offset collects characters
  // and an odd one attributes. The count is in buffer bytes.
  for (std::size_t i = 0; i < n; ++i)
    buffer[i] = video_.peek(seg, static_cast<std::uint16_t>(offset + 2 * static_cast<std::int32_t>(i)));
}

void TextScreen::pokeAlternateBytes(const std::int32_t& segment, const std::int32_t& offset,
                                    Text buffer, const std::int32_t& count) {
  const auto seg = static_cast<std::uint16_t>(segment);
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), buffer.size());
  for (std::size_t i = 0; i < n; ++i)
    video_.poke(seg, static_cast<std::uint16_t>(offset + 2 * static_cast<std::int32_t>(i)),
                buffer[i]);
}

}  // namespace textscreen
