/*
 * Writes program output into text screen cells as a simple teletype, taking either CP437 codes or
 * UTF-8 with escape sequences. writeUtf8 swallows the sequences, assembles code points and passes
 * them to codePoint, which maps them to CP437 and mostly hands them to put; put moves the cursor,
 * draws and scrolls through lineFeed. The decoding state lives in the Teletype between calls, so a
 * character or sequence may be split across two writes. VideoConsole runs it on a copy of the
 * shown screen and carries the differences back.
 */
#include "terminal/teletype.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cp437.h"
#include "terminal/video_memory.h"

namespace platform {

namespace {

constexpr std::uint8_t bel = 0x07, bs = 0x08, tab = 0x09, lf = 0x0A, cr = 0x0D, esc = 0x1B;
constexpr int tabWidth = 8;
// A sequence longer than this is not one a tool meant: give up swallowing and print again.
constexpr int escapeLimit = 256;

void clampCursor(TeletypeCells& s) {
  s.row = std::clamp(s.row, 0, TeletypeCells::rows - 1);
  s.column = std::clamp(s.column, 0, TeletypeCells::columns - 1);
}

}  // namespace

// Moves down without touching the column; on the bottom row the contents scroll instead and the
// cursor row stays. After a wrap the column is already 0, so the new row's attribute then comes
// from the first cell of the old bottom row.
void Teletype::lineFeed(TeletypeCells& s) {
  if (s.row < TeletypeCells::rows - 1) {
    ++s.row;
    return;
  }
  // As the video service does: the new bottom row takes the attribute of the cell at the cursor.
  const std::uint8_t attribute = s.bytes[s.row * TeletypeCells::rowBytes + s.column * 2 + 1];
  constexpr std::size_t rowBytes = TeletypeCells::rowBytes;
  // Source and destination overlap by all but one row, which memcpy does not allow.
  std::memmove(s.bytes.data(), s.bytes.data() + rowBytes, rowBytes * (TeletypeCells::rows - 1));
  std::uint8_t* last = s.bytes.data() + rowBytes * (TeletypeCells::rows - 1);
  for (int c = 0; c < TeletypeCells::columns; ++c) {
    last[2 * c] = ' ';
    last[2 * c + 1] = attribute;
  }
}

// One CP437 code: the five teletype controls act, other control codes are dropped, everything
// else is drawn at the cursor keeping the cell's attribute.
void Teletype::put(TeletypeCells& s, std::uint8_t code) {
  // The cell offsets below are computed without further checks, so the cursor has to be on the
  // screen first.
  clampCursor(s);
  switch (code) {
    case bel:
      if (bell_) bell_();
      return;
    case bs:
      // Only moves: the character stays until something is drawn over it, and column 0 does not
      // back up to the row above.
      if (s.column > 0) --s.column;
      return;
    case tab:
      // Draws at least one space: from column 3 it takes five to reach 8, from column 8 it takes
      // eight to reach 16. A wrap sets the column to 0, which also ends the loop.
      do put(s, ' ');
      while (s.column % tabWidth != 0);
      return;
    case lf:
      lineFeed(s);
      return;
    case cr:
      s.column = 0;
      return;
    default:
      if (code < 0x20 || code == 0x7F) return;
  }
  s.bytes[s.row * TeletypeCells::rowBytes + s.column * 2] = code;
  // The wrap happens as soon as the last column is filled, not at the next character, so drawing
  // in the bottom right cell scrolls at once.
  if (++s.column == TeletypeCells::columns) {
    s.column = 0;
    lineFeed(s);
  }
}

void Teletype::codePoint(TeletypeCells& s, char32_t cp) {
  if (cp < 0x20) {
    put(s, static_cast<std::uint8_t>(cp));
    return;
  }
  if (cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return;  // DEL and the C1 controls
  const int code = unicodeToCp437(cp);
  // Glyphs of 01h-1Fh are drawn, not obeyed: bypass put's control handling.
  const std::uint8_t drawn = code < 0 ? '?' : static_cast<std::uint8_t>(code);
  // In CP437 the note U+266A is 0Dh, which put would obey as a carriage return.
  if (drawn < 0x20 || drawn == 0x7F) {
    clampCursor(s);
    s.bytes[s.row * TeletypeCells::rowBytes + s.column * 2] = drawn;
    if (++s.column == TeletypeCells::columns) {
      s.column = 0;
      lineFeed(s);
    }
    return;
  }
  put(s, drawn);
}

// Bypasses the escape and UTF-8 state: an Escape code is simply dropped by put, and the characters
// after it are drawn.
void Teletype::writeCp437(TeletypeCells& s, std::span<const std::uint8_t> text) {
  for (std::uint8_t code : text) put(s, code);
}

void Teletype::writeUtf8(TeletypeCells& s, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = bytes[i];
    if (escape_ != Escape::None) {
      ++i;
      // The length counts the bytes after the Escape; the 257th ends the swallowing and is itself
      // dropped, so printing resumes with the byte after it.
      if (++escapeLength_ > escapeLimit) {
        escape_ = Escape::None;
        continue;
      }
      switch (escape_) {
        case Escape::Start:
          if (b == '[') escape_ = Escape::Csi;
          else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') escape_ = Escape::String;
          else if (b >= 0x30 && b <= 0x7E) escape_ = Escape::None;  // two-byte sequence ends
          else if (b < 0x20) put(s, b);  // intermediates 20h-2Fh wait for the final byte
          break;
        case Escape::Csi:
          // In ESC [ 3 1 m the digits match no branch and are dropped, and m (6Dh) ends the
          // sequence. Control codes in between still act, so a line feed there is not lost.
          if (b >= 0x40 && b <= 0x7E) escape_ = Escape::None;
          else if (b < 0x20 && b != esc) put(s, b);
          else if (b == esc) { escape_ = Escape::Start; escapeLength_ = 0; }
          break;
        case Escape::String:
          // Here BEL is a terminator and does not ring; the other ending is Escape followed by a
          // backslash.
          if (b == bel) escape_ = Escape::None;
          else if (b == esc) escape_ = Escape::StringEnd;
          break;
        case Escape::StringEnd:
          escape_ = b == '\\' ? Escape::None : Escape::String;
          break;
        case Escape::None:
          break;
      }
      continue;
    }
    if (expected_ > 0) {
      if ((b & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: C3h leaves 3, and A4h makes it 3 * 64 + 24h = E4h,
        // the code point of ä.
        pending_ = (pending_ << 6) | (b & 0x3F);
        ++i;
        if (--expected_ == 0) codePoint(s, pending_);
        continue;
      }
      // A character cut short: show that something was there, then read b afresh.
      expected_ = 0;
      codePoint(s, U'?');
      continue;
    }
    ++i;
    if (b == esc) {
      escape_ = Escape::Start;
      escapeLength_ = 0;
    } else if (b < 0x80) {
      codePoint(s, b);
    } else if ((b & 0xE0) == 0xC0) {
      pending_ = b & 0x1F;
      expected_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      pending_ = b & 0x0F;
      expected_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      pending_ = b & 0x07;
      expected_ = 3;
    } else {
      codePoint(s, U'?');  // a stray continuation byte or an invalid lead byte
    }
  }
}

// Lets write change a copy of the shown screen, then pokes the bytes that differ into the segment
// that was shown at the start.
template <typename Write>
void VideoConsole::withCells(Write write) {
  constexpr std::size_t size = TeletypeCells::rows * TeletypeCells::rowBytes;
  const std::uint16_t segment = video_.shownSegment();
  std::array<std::uint8_t, size> before{}, after{};
  const std::span<const std::uint8_t> shown = video_.shownBytes();
  // Copies no more than the screen provides; cells beyond it are zero in both copies and are poked
  // only if write changes them.
  std::copy_n(shown.begin(), std::min(size, shown.size()), before.begin());
  after = before;
  // The video cursor counts from 1, the cells from 0; setCursor below adds the 1 back.
  int row = video_.cursorRow() - 1;
  int column = video_.cursorColumn() - 1;
  TeletypeCells cells{after, row, column};
  clampCursor(cells);
  write(cells);
  for (std::size_t i = 0; i < size; ++i)
    if (after[i] != before[i]) video_.poke(segment, static_cast<std::uint16_t>(i), after[i]);
  video_.setCursor(static_cast<std::uint8_t>(row + 1), static_cast<std::uint8_t>(column + 1));
}

void VideoConsole::writeCp437(std::span<const std::uint8_t> text) {
  withCells([&](TeletypeCells& cells) { teletype_.writeCp437(cells, text); });
}

void VideoConsole::writeUtf8(std::span<const std::uint8_t> bytes) {
  withCells([&](TeletypeCells& cells) { teletype_.writeUtf8(cells, bytes); });
}

void VideoConsole::writeLine(std::span<const std::uint8_t> cp437) {
  static constexpr std::uint8_t crlf[] = {cr, lf};
  // Text and line end share one pass, so the screen is copied and compared once. Text that exactly
  // fills a row has already wrapped, and the line end then leaves an empty row.
  withCells([&](TeletypeCells& cells) {
    teletype_.writeCp437(cells, cp437);
    teletype_.writeCp437(cells, crlf);
  });
}

}  // namespace platform
