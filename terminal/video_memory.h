#pragma once
// The PC's text-mode video hardware as the programs see it: screen memory in the PC layout at the
// colour segment B800h and the monochrome segment B000h, the cursor position and shape, the
// video bits of the equipment word, the enhanced adapter's answer, and the 8 x 8 character
// bitmaps for codes 0 to 127 at F000h:FA6Eh.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

inline constexpr int videoColumns = 80;
inline constexpr int videoRows = 43;           // rows reachable in screen memory
inline constexpr int videoShownRows = 25;      // rows the programs lay out and the terminal shows
inline constexpr int videoRowBytes = 160;
inline constexpr std::uint16_t colourSegment = 0xB800;
inline constexpr std::uint16_t monochromeSegment = 0xB000;
inline constexpr std::uint16_t fontSegment = 0xF000;
inline constexpr std::uint16_t fontOffset = 0xFA6E;

// The 8 x 8 bitmaps of codes 0 to 127, eight bytes a code, top row first, bit 7 leftmost.
// Drawn for this project.
extern const std::array<std::uint8_t, 128 * 8> videoFont8x8;

// What the enhanced-adapter query answers.
enum class EnhancedAdapter { None, Colour, Monochrome };

struct VideoConfig {
  std::uint16_t equipmentVideoBits = 0x20;  // bits 4-5 of the equipment word: 10b 80 x 25 colour
  EnhancedAdapter enhancedAdapter = EnhancedAdapter::Colour;

  static constexpr VideoConfig colour() { return {0x20, EnhancedAdapter::Colour}; }
  static constexpr VideoConfig monochrome() { return {0x30, EnhancedAdapter::Monochrome}; }
};

// Start and end scan line of the text cursor, as the video service reports them.
struct CursorShape {
  std::uint8_t start = 6;
  std::uint8_t end = 7;
  constexpr bool operator==(const CursorShape&) const = default;
};

// Screen memory and cursor. Renderers read it; nothing here talks to a terminal. Every change
// that can alter what is shown bumps generation(), so a renderer and the key poll can tell
// whether anything was drawn since they last looked.
class VideoMemory {
 public:
  explicit VideoMemory(VideoConfig config = VideoConfig::colour());

  const VideoConfig& config() const { return config_; }
  // The display turned out to have no colours (before the program draws): from now on the
  // equipment word and the adapter report monochrome, and its segment is the one shown.
  void useMonochromeDisplay();
  // The segment whose rows are shown: B000h when the equipment word says 80 x 25 monochrome.
  std::uint16_t shownSegment() const;

  // Byte access at segment:offset. Both screen segments hold 43 rows; the font segment reads
  // the bitmaps. Reads elsewhere give 0, writes elsewhere (and to the font) are dropped.
  std::uint8_t peek(std::uint16_t segment, std::uint16_t offset) const;
  void poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);

  // Cells of the shown segment, 1-based; row 1 to 43, column 1 to 80.
  std::uint8_t character(int row, int column) const;
  std::uint8_t attribute(int row, int column) const;
  std::span<const std::uint8_t> shownBytes() const;

  // Cursor of page 0, 1-based as the toolkit counts (values as given, no range check).
  void setCursor(std::uint8_t row, std::uint8_t column);
  std::uint8_t cursorRow() const { return cursorRow_; }
  std::uint8_t cursorColumn() const { return cursorColumn_; }
  void setCursorShape(CursorShape shape);
  CursorShape cursorShape() const { return cursorShape_; }
  // The programs show the cursor only inside a running line editor.
  void setCursorVisible(bool visible);
  bool cursorVisible() const { return cursorVisible_; }

  std::uint64_t generation() const { return generation_; }

 private:
  std::vector<std::uint8_t>* segmentBytes(std::uint16_t segment);
  const std::vector<std::uint8_t>* segmentBytes(std::uint16_t segment) const;

  VideoConfig config_;
  std::vector<std::uint8_t> colour_;
  std::vector<std::uint8_t> monochrome_;
  std::uint8_t cursorRow_ = 1;
  std::uint8_t cursorColumn_ = 1;
  CursorShape cursorShape_;
  bool cursorVisible_ = false;
  std::uint64_t generation_ = 0;
};

// Something that shows video memory; told to draw whenever the program waits.
class VideoPresenter {
 public:
  virtual ~VideoPresenter() = default;
  virtual void present() = 0;
};

}  // namespace platform
