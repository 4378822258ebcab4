#pragma once
// The text-mode screen toolkit: screen cells and colours, text placement, fills and frames,
// keyboard input and the line editor, number and text formatting, the big block-letter banner.
//
// Conventions of every operation here:
// - Arguments are references. `const std::int32_t&` is an input; `std::int32_t&` is written
//   back (a clamped or computed value, or a result), so callers pass variables.
// - Rows and columns count from 1. Attributes are PC attribute bytes in the low byte of an
//   int32; callers pass colour attributes, the toolkit adapts them to a monochrome display.
// - Texts are CP437 bytes, blank-padded; a std::span carries the declared length. Nothing is
//   read or written outside a span, whatever a length argument says.
// - No operation throws; failures are results as each operation states.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>

#include "terminal/clock.h"
#include "terminal/keyboard.h"
#include "terminal/video_memory.h"
#include "language/messages.h"

namespace textscreen {

using Text = std::span<const std::uint8_t>;
using MutableText = std::span<std::uint8_t>;

// Ends the program with an exit status (Ctrl-C in a line editor: 1). The program's hook
// restores the terminal and exits; a test's hook records the status and returns, and the
// editor then returns at once with keys 0.
using ProgramExit = std::function<void(int status)>;

enum class AdapterKind { Unknown, Colour, Monochrome };

// Key classes delivered by readKey.
namespace kind {
inline constexpr std::int32_t Look = 0;  // input: do not wait
inline constexpr std::int32_t Capital = 1, Small = 2, Digit = 3, OtherCharacter = 4, Return = 5,
                              CtrlC = 6, Control = 7, CursorKey = 10, FunctionKey = 11,
                              AltKey = 12, CtrlKey = 13;
}  // namespace kind

// End-key bits of the line editor.
namespace endkey {
inline constexpr std::int32_t Return = 0x1, RightAtEnd = 0x2, LeftAtStart = 0x4, Up = 0x8,
                              Down = 0x10, PgUp = 0x20, PgDn = 0x40, Tab = 0x80, ShiftTab = 0x100,
                              Escape = 0x200, Home = 0x100000, End = 0x200000;
// Beyond the PC's end keys: Shift-F1, Shift-F2, F11 and F12, for a caller that asks for them.
inline constexpr std::int32_t ShiftF1 = 0x400000, ShiftF2 = 0x800000, F11 = 0x1000000,
                              F12 = 0x2000000;
constexpr std::int32_t F(int n) { return 0x400 << (n - 1); }  // F1 400h ... F10 80000h
}  // namespace endkey

// A rectangle of rows in a character array, for copyScreenBlock: element i (0-based here) is
// the `elementLength` bytes starting at i * elementLength.
struct ScreenBlock {
  std::span<std::uint8_t> bytes;
  std::size_t elementLength;

  // An array of equal-length texts (std::array<FixedText<N>, R>, std::array<std::array<...>>).
  template <typename Rows>
  static ScreenBlock of(Rows& rows) {
    using Row = typename Rows::value_type;
    static_assert(std::is_trivially_copyable_v<Row> && sizeof(Row) % sizeof(std::uint8_t) == 0);
    return {std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(rows.data()),
                                    rows.size() * sizeof(Row)),
            sizeof(Row)};
  }
};

// Seven banner rows of 80 characters.
using BannerRows = std::array<std::array<std::uint8_t, 80>, 7>;

class TextScreen {
 public:
  TextScreen(platform::VideoMemory& video, platform::Keyboard& keyboard, platform::Clock& clock,
             ProgramExit exit);

  AdapterKind adapterKind() const { return adapter_; }

  // The texts of the programs' language (German until a catalogue is given).
  const platform::Messages& messages() const { return messages_; }
  void useMessages(platform::Messages messages) { messages_ = std::move(messages); }

  // --- Screen cells, cursor and colours ---
  void adaptAttribute(std::int32_t& attribute);
  void deriveColours(std::int32_t& attribute, std::int32_t& reverse, std::int32_t& bright,
                     std::int32_t& blink, std::int32_t& reverseBright);
  void videoSegment(std::int32_t& segment);
  void setCursor(const std::int32_t& row, const std::int32_t& column);
  void peekBytes(const std::int32_t& segment, const std::int32_t& offset, MutableText buffer,
                 const std::int32_t& count);
  void pokeBytes(const std::int32_t& segment, const std::int32_t& offset, Text buffer,
                 const std::int32_t& count);
  void peekAlternateBytes(const std::int32_t& segment, const std::int32_t& offset,
                          MutableText buffer, const std::int32_t& count);
  void pokeAlternateBytes(const std::int32_t& segment, const std::int32_t& offset, Text buffer,
                          const std::int32_t& count);

  // --- Windows, frames and text placement ---
  void writeTextAt(Text text, const std::int32_t& length, const std::int32_t& row,
                   const std::int32_t& column, const std::int32_t& attribute);
  void writeTextCentred(Text text, const std::int32_t& length, const std::int32_t& row,
                        const std::int32_t& attribute);
  void fillBox(const std::int32_t& height, const std::int32_t& width, const std::int32_t& row,
               const std::int32_t& column, const std::uint8_t& fill,
               const std::int32_t& attribute, const std::int32_t& variant);
  void drawFrame(const std::int32_t& height, const std::int32_t& width, const std::int32_t& row,
                 const std::int32_t& column, const std::int32_t& style,
                 const std::int32_t& attribute, const std::int32_t& variant);
  void copyScreenBlock(const std::int32_t& mode, ScreenBlock buffer, const std::int32_t& rows,
                       const std::int32_t& width, const std::int32_t& row,
                       const std::int32_t& column);
  void scrollWindow(const std::int32_t& direction, const std::int32_t& lines,
                    const std::int32_t& topRow, const std::int32_t& leftColumn,
                    const std::int32_t& bottomRow, const std::int32_t& rightColumn,
                    const std::int32_t& attribute);

  // --- Keyboard input and line editing ---
  void readKey(std::int32_t& code, std::int32_t& kind);
  // As readKey with kind 0, but the key stays waiting (the key-waiting test): code and kind
  // are unchanged when none is.
  void peekKey(std::int32_t& code, std::int32_t& kind);
  // As readKey, waiting at most milliseconds (0: only a key that is waiting) after showing the
  // screen; kind receives kind::Look when none came.
  void readKeyWithin(std::int32_t& code, std::int32_t& kind, const std::int32_t& milliseconds);
  // Shows the screen as drawn, taking no key (a terminal otherwise shows it at its key polls).
  void showScreen();
  void flushKeyboard();
  void pause(const std::int32_t& seconds);
  void editField(MutableText buffer, const std::int32_t& length, const std::int32_t& row,
                 const std::int32_t& column, const std::int32_t& attribute, std::int32_t& keys,
                 std::int32_t& mode);
  void editFieldFiltered(MutableText buffer, const std::int32_t& length, Text allowed,
                         const std::int32_t& allowedCount, const std::int32_t& row,
                         const std::int32_t& column, const std::int32_t& attribute,
                         std::int32_t& keys, std::int32_t& mode);
  void editFieldAt(MutableText buffer, const std::int32_t& length, const std::int32_t& row,
                   const std::int32_t& column, std::int32_t& cursor,
                   const std::int32_t& attribute, std::int32_t& keys, std::int32_t& mode);

  // --- Number formatting on the screen ---
  void writeNumberAt(const std::int32_t& value, std::int32_t& width, const std::int32_t& row,
                     const std::int32_t& column, const std::int32_t& attribute);
  void writeSignedNumberAt(const std::int32_t& value, std::int32_t& width,
                           const std::int32_t& row, const std::int32_t& column,
                           const std::int32_t& attribute);
  void editNumber(std::int32_t& value, const std::int32_t& width, const std::int32_t& row,
                  const std::int32_t& column, const std::int32_t& attribute, std::int32_t& keys,
                  std::int32_t& mode);

  // --- Big block-letter banner ---
  void drawBanner(Text text, std::int32_t& length, const std::int32_t& row,
                  const std::int32_t& column, std::int32_t& shade,
                  const std::int32_t& attribute, std::int32_t& variant);
  void renderRomFontLetters(Text text, std::int32_t& length, BannerRows& buffer);

  platform::VideoMemory& video() { return video_; }

 private:
  void boxColour(const std::int32_t& attribute, const std::int32_t& variant,
                 std::int32_t& colour, std::int32_t& rowBytes);
  void editLine(MutableText buffer, std::int32_t length, Text allowed, std::int32_t allowedCount,
                std::int32_t row, std::int32_t column, std::int32_t* cursor,
                std::int32_t attribute, std::int32_t& keys, std::int32_t& mode);
  std::uint16_t screenSegment();

  platform::VideoMemory& video_;
  platform::Keyboard& keyboard_;
  platform::Clock& clock_;
  ProgramExit exit_;
  AdapterKind adapter_ = AdapterKind::Unknown;
  platform::Messages messages_;
};

// --- Text and number formatting without the screen ---
void formatInteger(const std::int32_t& value, MutableText text, const std::int32_t& width,
                   std::int32_t& status);
// An unsigned number right-aligned in width characters: its digits when they fit, else whole
// units of 1024 rounded down with "K" (1953K), else of 1024 x 1024 with "M" (12M); "#" marks
// when even that does not fit.
void formatCompactNumber(std::uint64_t value, MutableText text, std::int32_t width);
void convertTime(std::int32_t& value, MutableText text, const std::int32_t& direction);
void convertDate(std::int32_t& value, MutableText text, const std::int32_t& direction);
void trimmedLength(Text text, std::int32_t& n);
void toUpperCase(Text text, MutableText result);
void removeAll(Text text, MutableText result, Text pattern);
void renderBlockLetters(Text text, std::int32_t& length, BannerRows& buffer);

// The block font: its 39 characters and, per character, 7 rows of 8 CP437 cells.
inline constexpr char blockFontCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ. /";
extern const std::array<std::array<std::array<std::uint8_t, 8>, 7>, 39> blockFont;

}  // namespace textscreen
