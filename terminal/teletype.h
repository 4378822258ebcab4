#pragma once
// Console output of a full-screen program: a teletype into the 80 x 25 text screen at the
// cursor, as the PC's video service writes a character stream (CR, LF, BS, TAB, BEL; a line
// written past the last row scrolls rows up). A child's output arrives as UTF-8 bytes in pieces
// of any size: the teletype keeps its decoding state between writes, turns code points into
// CP437, and swallows ANSI control sequences, so whatever a tool prints stays readable.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace platform {

class VideoMemory;

// A plain view of the screen: character/attribute cells, 160 bytes a row, and the cursor,
// counted from 0 here.
struct TeletypeCells {
  static constexpr int columns = 80;
  static constexpr int rows = 25;
  static constexpr int rowBytes = columns * 2;

  std::span<std::uint8_t> bytes;  // at least rows * rowBytes
  int& row;
  int& column;
};

class Teletype {
 public:
  // bell: called for BEL (07h); may be empty.
  explicit Teletype(std::function<void()> bell = {}) : bell_(std::move(bell)) {}

  // CP437 bytes; control codes CR, LF, BS, TAB and BEL act, other control codes are dropped.
  void writeCp437(TeletypeCells& screen, std::span<const std::uint8_t> text);
  // UTF-8 bytes, possibly cut in the middle of a character or an escape sequence.
  void writeUtf8(TeletypeCells& screen, std::span<const std::uint8_t> bytes);
  void writeUtf8(TeletypeCells& screen, std::string_view bytes) {
    writeUtf8(screen, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

 private:
  enum class Escape { None, Start, Csi, String, StringEnd };

  void put(TeletypeCells& screen, std::uint8_t code);
  void codePoint(TeletypeCells& screen, char32_t cp);
  void lineFeed(TeletypeCells& screen);

  std::function<void()> bell_;
  // UTF-8 decoder: the code point so far and the continuation bytes still expected.
  char32_t pending_ = 0;
  int expected_ = 0;
  // Escape sequence parser; length bounds a sequence that never ends.
  Escape escape_ = Escape::None;
  int escapeLength_ = 0;
};

// The console of the programs: a teletype into the shown rows 1 to 25 of video memory, at and
// moving its cursor.
class VideoConsole {
 public:
  explicit VideoConsole(VideoMemory& video, std::function<void()> bell = {})
      : video_(video), teletype_(std::move(bell)) {}

  void writeCp437(std::span<const std::uint8_t> text);
  void writeUtf8(std::span<const std::uint8_t> bytes);
  // A whole line: the text, then CR LF.
  void writeLine(std::span<const std::uint8_t> cp437);

 private:
  template <typename Write>
  void withCells(Write write);

  VideoMemory& video_;
  Teletype teletype_;
};

}  // namespace platform
