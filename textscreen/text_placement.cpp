// Windows, frames and text placement.

#include <algorithm>
#include <array>

#include "textscreen/text_screen.h"

namespace textscreen {

namespace {

// Places text, fills boxes, draws frames, and copies or scrolls rectangles, all directly in screen
// memory. Fills and frames take the same path: clip the size, let boxColour choose colour and row
// length, compose a line in a LineBuffer, then send it row by row through pokeBytes. Text and
// scrolling write cell by cell with an adapted attribute, while copyScreenBlock moves bytes
// without adapting them.
constexpr int maxRow = platform::videoRows;
constexpr int maxColumn = platform::videoColumns;

// Corners and edges of the frame styles: top-left, top, top-right, side, bottom-left, bottom,
// bottom-right.
constexpr std::array<std::array<std::uint8_t, 7>, 5> frameStyles = {{
    {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xCD, 0xBC},
    {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xC4, 0xD9},
    {0xDC, 0xDC, 0xDC, 0xDB, 0xDF, 0xDF, 0xDF},
    {'*', '*', '*', '*', '*', '*', '*'},
    {' ', ' ', ' ', ' ', ' ', ' ', ' '},
}};

// Stops at the first NUL, at length or at the end of the span, whichever comes first. A negative
// length gives 0.
std::int32_t countUntilNul(Text text, std::int32_t length) {
  std::int32_t n = 0;
  const auto limit = std::min<std::int64_t>(length, static_cast<std::int64_t>(text.size()));
  while (n < limit && text[static_cast<std::size_t>(n)] != 0) ++n;
  return n;
}

// One composed screen line for fills and frames.
struct LineBuffer {
  // Character and attribute pairs for one full row. The set method does not check its index, which
  // must be 0 to 79; callers get that from clip.
  std::array<std::uint8_t, 2 * maxColumn> cells{};
  std::int32_t width = 0;
  void set(std::int32_t i, std::uint8_t character, std::int32_t attribute) {
    cells[static_cast<std::size_t>(2 * i)] = character;
    cells[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(attribute);
  }
};

// Clips a rectangle to row 43 and column 80 as the fill and frame routines do.
void clip(std::int32_t& height, std::int32_t& width, std::int32_t row, std::int32_t column) {
  // Height 10 at row 40 becomes 4, covering rows 40 to 43. A start beyond the edge yields a size
  // of 0 or less, which callers must test for. A start below 1 is not corrected.
  if (row + height > maxRow + 1) height = maxRow + 1 - row;
  if (column + width > maxColumn + 1) width = maxColumn + 1 - column;
  // Needed when column is below 1: width 90 at column -9 passes the test above but would overrun a
  // LineBuffer.
  width = std::min(width, maxColumn);
}

}  // namespace

void TextScreen::writeTextAt(Text text, const std::int32_t& length, const std::int32_t& row,
                             const std::int32_t& column, const std::int32_t& attribute) {
  std::int32_t n = countUntilNul(text, length);
  std::int32_t adapted = attribute;
  adaptAttribute(adapted);
  // Text is cut at the right edge, not wrapped: column 75 leaves room for 6 characters.
  n = std::min(n, maxColumn + 1 - column);
  const auto segment = screenSegment();
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t c = column + i;
    // The display service writes only cells that exist on the screen.
    if (row < 1 || row > maxRow || c < 1) continue;
    const auto offset = static_cast<std::uint16_t>((row - 1) * 160 + (c - 1) * 2);
    video_.poke(segment, offset, text[static_cast<std::size_t>(i)]);
    video_.poke(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(adapted));
  }
  // The cursor ends at the top left after each call, even when no cell was written.
  video_.setCursor(1, 1);
}

void TextScreen::writeTextCentred(Text text, const std::int32_t& length, const std::int32_t& row,
                                  const std::int32_t& attribute) {
  // The NUL has to be found before centring, since the padding depends on the visible length. With
  // 11 characters the column is 69 / 2 + 1 = 35, which leaves 34 cells on the left and 35 on the
  // right.
  const std::int32_t n = std::min(countUntilNul(text, length), maxColumn);
  const std::int32_t column = (maxColumn - n) / 2 + 1;
  writeTextAt(text, n, row, column, attribute);
}

// Variants 0-4 pick one of the derived colours; 5 writes the attribute into a screen of
// 80-byte rows.
void TextScreen::boxColour(const std::int32_t& attribute, const std::int32_t& variant,
                           std::int32_t& colour, std::int32_t& rowBytes) {
  // An unknown variant is treated as 0.
  const std::int32_t v = variant >= 0 && variant <= 5 ? variant : 0;
  std::array<std::int32_t, 5> colours{attribute, 0, 0, 0, 0};
  // The argument order fixes what the variants mean: 0 the adapted attribute, 1 reverse, 2 bright,
  // 3 blink, 4 reverse bright.
  deriveColours(colours[0], colours[1], colours[2], colours[3], colours[4]);
  colour = colours[static_cast<std::size_t>(v == 5 ? 0 : v)];
  rowBytes = v == 5 ? 80 : 160;
}

void TextScreen::fillBox(const std::int32_t& height, const std::int32_t& width,
                         const std::int32_t& row, const std::int32_t& column,
                         const std::uint8_t& fill, const std::int32_t& attribute,
                         const std::int32_t& variant) {
  std::int32_t h = height, w = width;
  clip(h, w, row, column);
  std::int32_t colour = 0, rowBytes = 0;
  boxColour(attribute, variant, colour, rowBytes);
  // A negative width must not reach pokeBytes, which takes the low 16 bits of the count: -2 would
  // become 65534 and write the whole line buffer.
  if (h <= 0 || w <= 0) return;
  LineBuffer line;
  // One composed line serves for all rows, as they are identical.
  for (std::int32_t i = 0; i < w; ++i) line.set(i, fill, colour);
  const std::int32_t segment = screenSegment();
  for (std::int32_t r = 0; r < h; ++r)
    pokeBytes(segment, (row - 1 + r) * rowBytes + (column - 1) * 2, line.cells, 2 * w);
}

void TextScreen::drawFrame(const std::int32_t& height, const std::int32_t& width,
                           const std::int32_t& row, const std::int32_t& column,
                           const std::int32_t& style, const std::int32_t& attribute,
                           const std::int32_t& variant) {
  // The minimum of 3 is applied before clipping, so a frame near the edge can still end up
  // smaller. Because clipping shrinks the size, the frame closes at the screen edge instead of
  // running off it.
  std::int32_t h = std::max(height, 3), w = std::max(width, 3);
  // An unknown style falls back to the first one.
  const auto& chars = frameStyles[static_cast<std::size_t>(style >= 0 && style <= 4 ? style : 0)];
  clip(h, w, row, column);
  std::int32_t colour = 0, rowBytes = 0;
  boxColour(attribute, variant, colour, rowBytes);
  if (h <= 0 || w <= 0) return;

  LineBuffer top, bottom, side;
  for (std::int32_t i = 0; i < w; ++i) {
    // In a frame clipped to one column the single cell counts as the left one.
    const bool left = i == 0, right = i == w - 1 && w > 1;
    top.set(i, left ? chars[0] : right ? chars[2] : chars[1], colour);
    bottom.set(i, left ? chars[4] : right ? chars[6] : chars[5], colour);
  }
  // Just this one cell is composed, which is why the side pokes below send 2 bytes.
  side.set(0, chars[3], colour);

  const std::int32_t segment = screenSegment();
  const auto rowOffset = [&](std::int32_t r) { return (r - 1) * rowBytes + (column - 1) * 2; };
  pokeBytes(segment, rowOffset(row), top.cells, 2 * w);
  // For height 4 at row 5 the top is on row 5, sides are on 6 and 7, and the bottom is on 8. The
  // cells inside the frame are not touched.
  const std::int32_t inner = std::max(h - 2, 0);
  for (std::int32_t r = 1; r <= inner; ++r) {
    pokeBytes(segment, rowOffset(row + r), side.cells, 2);
    if (w > 1) pokeBytes(segment, rowOffset(row + r) + (w - 1) * 2, side.cells, 2);
  }
  // At height 1 the top line alone is drawn, since a bottom line would fall outside the clipped
  // area.
  if (h >= 2) pokeBytes(segment, rowOffset(row + inner + 1), bottom.cells, 2 * w);
}

void TextScreen::copyScreenBlock(const std::int32_t& mode, ScreenBlock buffer,
                                 const std::int32_t& rows, const std::int32_t& width,
                                 const std::int32_t& row, const std::int32_t& column) {
  enum class Copy { AttributesOut, CharactersOut, AttributesIn, CharactersIn, CellsOut, CellsIn };
  Copy copy;
  // The single values 1 and 11 must be tested before the ranges around them. Modes below 10 other
  // than 1 read characters, 10 and 12 to 99 write them, and anything above 101 does nothing.
  if (mode == 1) copy = Copy::AttributesOut;
  else if (mode < 10) copy = Copy::CharactersOut;
  else if (mode == 11) copy = Copy::AttributesIn;
  else if (mode <= 99) copy = Copy::CharactersIn;
  else if (mode == 100) copy = Copy::CellsOut;
  else if (mode == 101) copy = Copy::CellsIn;
  else return;
  // Guards the division below.
  if (buffer.elementLength == 0) return;

  const std::int32_t segment = screenSegment();
  const auto available = static_cast<std::int64_t>(buffer.bytes.size() / buffer.elementLength);
  // Rows beyond the end of the array are left out, and a negative count skips the loop.
  const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(rows, available));
  for (std::int32_t i = 0; i < count; ++i) {
    auto element = buffer.bytes.subspan(static_cast<std::size_t>(i) * buffer.elementLength,
                                        buffer.elementLength);
    // Points at the character byte; the attribute is the byte after it, hence the + 1 in two of
    // the cases. Row and column are not clipped here.
    const std::int32_t offset = (row - 1 + i) * 160 + (column - 1) * 2;
    // Whole cells take two bytes per column, so an element of 80 bytes holds 40 of them; the copy
    // stops at the end of the element.
    const std::int32_t cellBytes = 2 * width;
    switch (copy) {
      case Copy::AttributesOut: peekAlternateBytes(segment, offset + 1, element, width); break;
      case Copy::CharactersOut: peekAlternateBytes(segment, offset, element, width); break;
      case Copy::AttributesIn: pokeAlternateBytes(segment, offset + 1, element, width); break;
      case Copy::CharactersIn: pokeAlternateBytes(segment, offset, element, width); break;
      case Copy::CellsOut: peekBytes(segment, offset, element, cellBytes); break;
      case Copy::CellsIn: pokeBytes(segment, offset, element, cellBytes); break;
    }
  }
}

// The video service's window scroll: lines counts its low byte, and a count of 0 or one of at
// least the window's height blanks the window.
void TextScreen::scrollWindow(const std::int32_t& direction, const std::int32_t& lines,
                              const std::int32_t& topRow, const std::int32_t& leftColumn,
                              const std::int32_t& bottomRow, const std::int32_t& rightColumn,
                              const std::int32_t& attribute) {
  std::int32_t adapted = attribute;
  adaptAttribute(adapted);
  // The window is trimmed to the screen first, so the line count below is compared with the
  // visible height.
  const std::int32_t top = std::max(topRow, 1), bottom = std::min(bottomRow, maxRow);
  const std::int32_t left = std::max(leftColumn, 1), right = std::min(rightColumn, maxColumn);
  if (top > bottom || left > right) return;
  const std::int32_t height = bottom - top + 1;
  std::int32_t n = lines & 0xFF;
  if (n == 0 || n > height) n = height;

  const auto segment = screenSegment();
  const auto cellOffset = [](std::int32_t r, std::int32_t c) {
    return static_cast<std::uint16_t>((r - 1) * 160 + (c - 1) * 2);
  };
  // Moves character and attribute together, and leaves cells outside the window's columns alone.
  const auto moveRow = [&](std::int32_t from, std::int32_t to) {
    for (std::int32_t c = left; c <= right; ++c)
      for (int b = 0; b < 2; ++b)
        video_.poke(segment, static_cast<std::uint16_t>(cellOffset(to, c) + b),
                    video_.peek(segment, static_cast<std::uint16_t>(cellOffset(from, c) + b)));
  };
  const auto blankRow = [&](std::int32_t r) {
    for (std::int32_t c = left; c <= right; ++c) {
      video_.poke(segment, cellOffset(r, c), ' ');
      video_.poke(segment, static_cast<std::uint16_t>(cellOffset(r, c) + 1),
                  static_cast<std::uint8_t>(adapted));
    }
  };
  if (direction == 0) {
    // Moves the content up, starting at the top so that each row is read before it is overwritten.
    // With rows 5 to 10 and n = 2, rows 7 to 10 go to 5 to 8, then 9 and 10 are blanked. When n
    // equals the height nothing moves and every row is blanked.
    for (std::int32_t r = top; r + n <= bottom; ++r) moveRow(r + n, r);
    for (std::int32_t r = bottom - n + 1; r <= bottom; ++r) blankRow(r);
  } else {
    // Moving down has to start at the bottom for the same reason; the freed rows are then at the
    // top.
    for (std::int32_t r = bottom; r - n >= top; --r) moveRow(r - n, r);
    for (std::int32_t r = top; r < top + n; ++r) blankRow(r);
  }
}

}  // namespace textscreen
