// Keyboard input and line editing.

#include <algorithm>
#include <array>

#include "textscreen/text_screen.h"

namespace textscreen {

namespace {

// Turns keystrokes into a code and a key class, and runs the editor for one input field. The
// key-reading methods differ in how long they wait and in whether they take the key, and all of
// them share classify. The public edit methods are thin wrappers around editLine, which loops over
// keys, changes the caller's buffer in place and draws straight into screen memory. Its keys and
// mode arguments carry requests in and results out, so a caller has to set both again before each
// call.
std::int32_t classOfCharacter(std::uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || c == 0x8E || c == 0x99 || c == 0x9A) return kind::Capital;
  if ((c >= 'a' && c <= 'z') || c == 0x84 || c == 0x94 || c == 0x81 || c == 0xE1)
    return kind::Small;
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return kind::Digit;
  if (c == 0x0D) return kind::Return;
  if (c == 0x03) return kind::CtrlC;
  if (c < 0x20) return kind::Control;
  return kind::OtherCharacter;
}

// The order of the tests matters: 0x03 and 0x0F also lie inside the range 0x01 to 0x32 and would
// come out as AltKey if that range were tested first. Codes outside all the ranges, such as 0x84,
// end up as CtrlKey.
std::int32_t classOfScanCode(std::uint8_t scan) {
  if (scan == 0x03) return kind::Control;
  if (scan == 0x0F) return kind::CursorKey;
  if (scan >= 0x01 && scan <= 0x32) return kind::AltKey;
  if (scan >= 0x33 && scan <= 0x44) return kind::FunctionKey;
  if (scan >= 0x45 && scan <= 0x53) return kind::CursorKey;
  if (scan >= 0x54 && scan <= 0x71) return kind::FunctionKey;
  if (scan >= 0x72 && scan <= 0x77) return kind::CtrlKey;
  if (scan >= 0x78 && scan <= 0x83) return kind::AltKey;
  return kind::CtrlKey;
}

// The end-key value of an extended key that can end editing, or 0.
std::int32_t endValueOfScanCode(std::uint8_t scan) {
  switch (scan) {
    case 0x48: return endkey::Up;
    case 0x50: return endkey::Down;
    case 0x49: return endkey::PgUp;
    case 0x51: return endkey::PgDn;
    case 0x0F: return endkey::ShiftTab;
    case 0x47: return endkey::Home;
    case 0x4F: return endkey::End;
    case 0x54: return endkey::ShiftF1;
    case 0x55: return endkey::ShiftF2;
    case 0x85: return endkey::F11;
    case 0x86: return endkey::F12;
    default: break;
  }
  // 0x3B gives F(1), which is 0x400, and 0x44 gives F(10), which is 0x80000.
  if (scan >= 0x3B && scan <= 0x44) return endkey::F(scan - 0x3A);
  return 0;
}

// How many characters pushed off the right end by inserting are kept, so that deleting can bring
// them back.
constexpr std::size_t overflowDepth = 20;

// The code alone is ambiguous, because it is a scan code for extended keys and a character
// otherwise: 0x48 is either the letter H or the Up key. Callers need kind to tell them apart.
void classify(platform::BiosKey key, std::int32_t& code, std::int32_t& kind) {
  if (key.extended()) {
    code = key.scan;
    kind = classOfScanCode(key.scan);
  } else {
    code = key.character;
    kind = classOfCharacter(key.character);
  }
}

}  // namespace

void TextScreen::readKey(std::int32_t& code, std::int32_t& kind) {
  platform::BiosKey key;
  // The incoming kind selects polling or blocking. When the poll finds nothing, both arguments
  // stay as they were, so a kind still equal to Look means no key. Before the :: the name kind
  // finds the namespace, not the parameter.
  if (kind == kind::Look) {
    auto waiting = keyboard_.poll();
    if (!waiting) return;
    key = *waiting;
  } else {
    key = keyboard_.wait();
  }
  classify(key, code, kind);
}

void TextScreen::peekKey(std::int32_t& code, std::int32_t& kind) {
  if (auto waiting = keyboard_.peek()) classify(*waiting, code, kind);
}

void TextScreen::readKeyWithin(std::int32_t& code, std::int32_t& kind, const std::int32_t& milliseconds) {
  const auto key = keyboard_.waitFor(milliseconds);
  // On a timeout code keeps its old value, so test kind first. Unlike in readKey, the incoming
  // kind has no influence.
  if (!key) {
    kind = kind::Look;
    return;
  }
  classify(*key, code, kind);
}

void TextScreen::showScreen() { keyboard_.show(); }

void TextScreen::flushKeyboard() { keyboard_.flush(); }

// A negative argument waits for a key instead of a time. Otherwise seconds become ticks of 55 ms,
// rounded down: 1 gives 18 and 10 gives 181. The product is formed in 64 bits because it would
// overflow 32 bits above 2,147,483 seconds.
void TextScreen::pause(const std::int32_t& seconds) {
  if (seconds < 0) {
    // Any kind except Look makes readKey block; the key it returns is dropped.
    std::int32_t code = 0, k = kind::Capital;
    readKey(code, k);
    return;
  }
  // trunc(seconds / 0.055) in exact arithmetic.
  clock_.waitTicks(static_cast<std::int32_t>(static_cast<std::int64_t>(seconds) * 1000 / 55));
}

void TextScreen::editField(MutableText buffer, const std::int32_t& length,
                           const std::int32_t& row, const std::int32_t& column,
                           const std::int32_t& attribute, std::int32_t& keys,
                           std::int32_t& mode) {
  editLine(buffer, length, {}, 0, row, column, nullptr, attribute, keys, mode);
}

// The filter applies to characters as they are typed; text already in the buffer is not checked. A
// count of 0 or less accepts every character.
void TextScreen::editFieldFiltered(MutableText buffer, const std::int32_t& length, Text allowed,
                                   const std::int32_t& allowedCount, const std::int32_t& row,
                                   const std::int32_t& column, const std::int32_t& attribute,
                                   std::int32_t& keys, std::int32_t& mode) {
  editLine(buffer, length, allowed, allowedCount, row, column, nullptr, attribute, keys, mode);
}

// The cursor is a position within the field, counted from 1. It is clamped to the visible field on
// entry and written back when an end key finishes the edit.
void TextScreen::editFieldAt(MutableText buffer, const std::int32_t& length,
                             const std::int32_t& row, const std::int32_t& column,
                             std::int32_t& cursor, const std::int32_t& attribute,
                             std::int32_t& keys, std::int32_t& mode) {
  editLine(buffer, length, {}, 0, row, column, &cursor, attribute, keys, mode);
}

// On entry keys holds the bits of the end keys the caller accepts, and on return the one that
// ended editing. An incoming mode of 0 blanks the field, 2 keeps the text until the first typed
// character replaces it, and other values edit the text as it stands.
void TextScreen::editLine(MutableText buffer, std::int32_t length, Text allowed,
                          std::int32_t allowedCount, std::int32_t row, std::int32_t column,
                          std::int32_t* cursor, std::int32_t attribute, std::int32_t& keys,
                          std::int32_t& mode) {
  // Return ends editing whether or not its bit is set, so the incoming bit serves as a request to
  // blank the cells right of the field.
  const bool blankRightOfField = (keys & endkey::Return) != 0;
  const std::int32_t allowedKeys = keys | endkey::Return;

  std::int32_t normal = attribute;
  adaptAttribute(normal);
  normal &= 0xFF;
  // Swaps the three foreground and three background bits and leaves bright (0x08) and blink (0x80)
  // in place: 0x1E becomes 0x69.
  const std::int32_t reverse = ((normal & 0x07) << 4) | ((normal >> 4) & 0x07) | (normal & 0x88);

  // Drops keys typed before the field appeared, so they do not land in it.
  flushKeyboard();

  // The field never reaches outside the caller's buffer.
  std::int32_t textLength = std::max(length & 0xFF, 1);
  textLength = std::min<std::int32_t>(textLength, static_cast<std::int32_t>(buffer.size()));
  // The length was raised to at least 1 above, so this is reached just for an empty buffer.
  if (textLength < 1) {
    keys = 0;
    mode = 0;
    return;
  }
  // Column 0 centres the field: 20 characters start at 60 / 2 + 1 = 31 and end at 50.
  std::int32_t first = column == 0 ? (80 - textLength) / 2 + 1 : std::clamp(column, 1, 80);
  // The field is cut at column 80: length 20 at column 70 leaves 11 editable cells. The rest of
  // the text stays in the buffer, out of the cursor's reach.
  const std::int32_t last = std::min(first + textLength - 1, 80);
  const std::int32_t fieldLength = last - first + 1;

  std::int32_t position = 1;
  if (cursor) position = std::clamp(*cursor, 1, fieldLength);
  bool insert = false;
  std::array<std::uint8_t, overflowDepth> overflow;
  overflow.fill(' ');

  const platform::CursorShape savedShape = video_.cursorShape();
  const std::uint16_t segment = screenSegment();
  // A row is 160 bytes, with character and attribute alternating, so row 2, column 3 is at offset
  // 164. With a row off the screen nothing is drawn, but editing still works on the buffer.
  const auto put = [&](std::int32_t c, std::uint8_t character, std::int32_t colour) {
    if (row < 1 || row > platform::videoRows) return;
    const auto offset = static_cast<std::uint16_t>((row - 1) * 160 + (c - 1) * 2);
    video_.poke(segment, offset, character);
    video_.poke(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(colour));
  };
  const auto cell = [&](std::int32_t p) -> std::uint8_t& {
    return buffer[static_cast<std::size_t>(p - 1)];
  };
  const auto show = [&](std::int32_t from, std::int32_t colour) {
    for (std::int32_t p = from; p <= fieldLength; ++p) put(first + p - 1, cell(p), colour);
  };
  const auto blankFrom = [&](std::int32_t from) {
    for (std::int32_t p = from; p <= fieldLength; ++p) cell(p) = ' ';
    show(from, reverse);
  };

  if (mode == 0) {
    // Blanks the full text length, including any part beyond column 80 that show does not draw.
    std::fill_n(buffer.begin(), textLength, ' ');
    show(1, reverse);
  } else {
    show(1, reverse);
  }

  std::int32_t ended = 0;
  // Ends editing if the caller accepts this key. A false result lets the key keep its ordinary
  // meaning.
  const auto tryEnd = [&](std::int32_t value) {
    if (allowedKeys & value) ended = value;
    return ended != 0;
  };
  // Also runs after each typed character, so filling the last cell ends the field when RightAtEnd
  // is accepted. Otherwise the cursor stays there and the next character overwrites that cell.
  const auto moveRight = [&] {
    if (position == fieldLength) tryEnd(endkey::RightAtEnd);
    else ++position;
  };
  const auto moveLeft = [&] {
    if (position == 1) tryEnd(endkey::LeftAtStart);
    else --position;
  };

  video_.setCursorVisible(true);
  while (ended == 0) {
    video_.setCursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(first + position - 1));
    const platform::BiosKey key = keyboard_.wait();
    if (key.extended()) {
      switch (key.scan) {
        case 0x4D: moveRight(); break;
        case 0x4B: moveLeft(); break;
        case 0x52:
          insert = !insert;
          // Insert mode shows as a cursor whose start is lowered by 2, but not below 0: 6 becomes
          // 4, 1 becomes 0.
          video_.setCursorShape(insert ? platform::CursorShape{
                                             static_cast<std::uint8_t>(savedShape.start >= 2 ? savedShape.start - 2 : 0),
                                             savedShape.end}
                                       : savedShape);
          break;
        case 0x53:
          // Closes the gap from the left and refills the last cell from the overflow: deleting at
          // position 2 of ABCD with E in overflow gives ACDE.
          for (std::int32_t p = position; p < fieldLength; ++p) cell(p) = cell(p + 1);
          cell(fieldLength) = overflow[0];
          std::shift_left(overflow.begin(), overflow.end(), 1);
          // The shift leaves the last slot unspecified for new use, so it has to be blanked.
          overflow.back() = ' ';
          show(position, reverse);
          mode = 1;
          break;
        default: {
          const std::int32_t value = endValueOfScanCode(key.scan);
          // Acceptance is tested first, so Home and End act as editing keys just when the caller
          // does not take them as end keys: Home goes to the start, End erases from the cursor on.
          if (value == 0 || tryEnd(value)) break;
          if (value == endkey::Home) {
            position = 1;
          } else if (value == endkey::End) {
            blankFrom(position);
            // Without this, later deletes would pull old overflow characters into the erased part.
            overflow.fill(' ');
            mode = 1;
          }
          break;
        }
      }
      continue;
    }

    const std::uint8_t c = key.character;
    if (c == 0x0D) { ended = endkey::Return; break; }
    // A Tab or Escape that the caller does not accept goes on below as an ordinary character,
    // subject to the filter.
    if (c == 0x09 && tryEnd(endkey::Tab)) break;
    if (c == 0x1B && tryEnd(endkey::Escape)) break;
    // Backspace moves without erasing, and at position 1 it can end the field through LeftAtStart.
    if (c == 0x08) { moveLeft(); continue; }
    if (c == 0x03) {
      if (exit_) exit_(1);
      // Only a test's exit hook returns: stop editing, the screen as it is.
      video_.setCursorShape(savedShape);
      video_.setCursorVisible(false);
      // Here mode keeps the value reached in the loop and the caller's cursor is not updated.
      keys = 0;
      return;
    }
    if (allowedCount > 0) {
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(allowedCount), allowed.size());
      if (std::find(allowed.begin(), allowed.begin() + static_cast<std::ptrdiff_t>(n), c) ==
          allowed.begin() + static_cast<std::ptrdiff_t>(n))
        continue;
    }
    // Comes after the filter, so a rejected character does not wipe the old text. Setting mode to
    // 1 below makes this happen once.
    if (mode == 2) blankFrom(1);
    if (insert) {
      // Makes room in slot 0 before the last cell is saved there; the oldest of the 20 saved
      // characters drops out. The loop then runs from the right so that each cell is copied before
      // it is overwritten.
      std::shift_right(overflow.begin(), overflow.end(), 1);
      overflow[0] = cell(fieldLength);
      for (std::int32_t p = fieldLength; p > position; --p) cell(p) = cell(p - 1);
      show(position + 1, reverse);
    }
    cell(position) = c;
    put(first + position - 1, c, reverse);
    mode = 1;
    moveRight();
  }

  video_.setCursorShape(savedShape);
  video_.setCursorVisible(false);
  show(1, normal);
  if (blankRightOfField) {
    // Stops at column 80: a field ending at 60 clears 20 cells, one ending at 80 clears none.
    const std::int32_t count = std::min(32, 80 - last);
    for (std::int32_t c = last + 1; c <= last + count; ++c) put(c, ' ', normal);
  }
  video_.setCursor(1, 1);
  // Tests the whole text length, not just the visible cells, and counts NUL as blank.
  mode = std::any_of(buffer.begin(), buffer.begin() + textLength,
                     [](std::uint8_t b) { return b != ' ' && b != 0; })
             ? 1
             : 0;
  if (cursor) *cursor = position;
  keys = ended;
}

}  // namespace textscreen
