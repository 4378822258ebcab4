// Number and text formatting.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "textscreen/text_screen.h"

namespace textscreen {

namespace {

// Converts numbers, times, dates and text to and from character fields of fixed width. formatFixed
// and readInteger are the two directions for plain numbers, and editNumber joins them around the
// line editor. Trimming and capitalising work on a blank-filled copy of 200 bytes, so whatever
// lies beyond is ignored there. Nothing throws on bad input: a value that does not fit shows as
// '#' characters or sets a status, and a time or date that cannot be read becomes 0.
constexpr std::size_t workLength = 200;
using WorkText = std::array<std::uint8_t, workLength>;

WorkText workCopy(Text text) {
  WorkText work;
  work.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), workLength), work.begin());
  return work;
}

// A shorter source is filled up with blanks, a longer one is cut at the size of the target.
void copyPadded(Text from, MutableText to) {
  const std::size_t n = std::min(from.size(), to.size());
  std::copy_n(from.begin(), n, to.begin());
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(n), to.end(), ' ');
}

// 64 bits are needed because widths go up to 12. An exponent of 0 gives 1.
std::int64_t powerOfTen(std::int32_t exponent) {
  std::int64_t p = 1;
  for (std::int32_t i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// At most w digits when positive or zero, at most w - 1 digits and the sign when negative.
bool fits(std::int64_t value, std::int32_t width) {
  if (width <= 0) return false;
  // Width 3 accepts -99 to 999, and width 1 only 0 to 9, because a sign takes a place of its own.
  return -powerOfTen(width - 1) < value && value < powerOfTen(width);
}

enum class NumberStyle { ZeroFilled, BlankFilled };

// The value in exactly `width` characters (1 to 12) of `out`, or false when it does not fit.
bool formatFixed(std::int64_t value, std::int32_t width, NumberStyle style, std::uint8_t* out) {
  // On failure the output is left untouched, so callers can fill it with '#' beforehand and ignore
  // the result.
  if (!fits(value, width)) return false;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  std::int32_t p = width - 1;
  // The body runs at least once, so 0 is written as a digit.
  do {
    out[p--] = static_cast<std::uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && p >= 0);
  if (style == NumberStyle::ZeroFilled) {
    while (p >= 0) out[p--] = '0';
    // The sign replaces the leading zero, which fits has kept free: -42 in width 5 becomes -0042.
    if (value < 0) out[0] = '-';
  } else {
    // Here the sign stands directly before the digits, with the blanks to its left: -42 in width 5
    // has two blanks in front.
    if (value < 0) out[p--] = '-';
    while (p >= 0) out[p--] = ' ';
  }
  return true;
}

// A decimal reading of the bytes with blanks ignored: an optional sign, then digits. Nothing
// but blanks reads as 0. Anything else, or a value beyond 32 bits, cannot be read.
std::optional<std::int32_t> readInteger(Text text, bool allowSign) {
  std::int64_t value = 0;
  bool negative = false, sign = false, digits = false;
  for (std::uint8_t c : text) {
    if (c == ' ') continue;
    // A sign counts only once and only before the first digit, so "5-" and "+-5" are refused.
    if ((c == '-' || c == '+') && allowSign && !sign && !digits) {
      sign = true;
      negative = c == '-';
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    value = value * 10 + (c - '0');
    // Stops long before 64 bits could overflow. 2147483648 itself must pass, since with a minus
    // sign it is the smallest 32-bit value; without one the range check below refuses it.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (sign && !digits) return std::nullopt;
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Writes the last two digits of a value that is not negative: 2025 gives 25.
void writeDigits2(std::uint8_t* out, std::int64_t v) {
  out[0] = static_cast<std::uint8_t>('0' + v / 10 % 10);
  out[1] = static_cast<std::uint8_t>('0' + v % 10);
}

}  // namespace

void TextScreen::writeNumberAt(const std::int32_t& value, std::int32_t& width,
                               const std::int32_t& row, const std::int32_t& column,
                               const std::int32_t& attribute) {
  // The cap also changes the caller's variable, and it matches the size of the buffer below.
  if (width > 12) width = 12;
  std::array<std::uint8_t, 12> text;
  text.fill('#');
  formatFixed(value, width, NumberStyle::ZeroFilled, text.data());
  writeTextAt(text, width, row, column, attribute);
}

void TextScreen::writeSignedNumberAt(const std::int32_t& value, std::int32_t& width,
                                     const std::int32_t& row, const std::int32_t& column,
                                     const std::int32_t& attribute) {
  if (width > 12) width = 12;
  std::array<std::uint8_t, 12> text;
  text.fill('#');
  formatFixed(value, width, NumberStyle::BlankFilled, text.data());
  writeTextAt(text, width, row, column, attribute);
}

void formatInteger(const std::int32_t& value, MutableText text, const std::int32_t& width,
                   std::int32_t& status) {
  // Only the low eight bits of width count, so 260 acts as 4. The result is then limited to the
  // field.
  const auto w = std::min<std::size_t>(static_cast<std::uint8_t>(width), text.size());
  std::fill_n(text.begin(), w, ' ');
  std::array<std::uint8_t, 12> digits;
  std::size_t n = 0;
  // Widened before the sign is turned, because the smallest 32-bit value has no positive
  // counterpart in 32 bits.
  std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value))
                                      : static_cast<std::uint64_t>(value);
  do {
    digits[n++] = static_cast<std::uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  // The field has already been blanked, so with status 1 it is left empty and holds no cut-off
  // number.
  if (n > w) {
    status = 1;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) text[w - 1 - i] = digits[i];
  status = 0;
}

// Tries the plain number, then K, then M, and takes the first that fits, right-aligned. 1457664
// appears in full in width 7, as 1423K in width 5 and as 1M in width 4.
void formatCompactNumber(std::uint64_t value, MutableText text, std::int32_t width) {
  const auto w = std::min<std::size_t>(static_cast<std::size_t>(std::max(width, 0)), text.size());
  std::fill_n(text.begin(), w, ' ');
  auto place = [&](std::uint64_t number, std::uint8_t unit) {
    std::array<std::uint8_t, 21> digits;
    std::size_t n = 0;
    // The characters are collected from last to first, so the unit goes in before the digits. 20
    // digits, the most a 64-bit value has, and a unit fit the 21 places.
    if (unit != 0) digits[n++] = unit;
    do {
      digits[n++] = static_cast<std::uint8_t>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    // Refused before anything is written, so the next attempt finds the field still blank.
    if (n > w) return false;
    for (std::size_t i = 0; i < n; ++i) text[w - 1 - i] = digits[i];
    return true;
  };
  // Rounded down, so that the figure shown never claims more than there is.
  if (place(value, 0) || place(value / 1024, 'K') || place(value / (1024 * 1024), 'M')) return;
  std::fill_n(text.begin(), w, '#');
}

// Direction 0 turns a number such as 123456 into 12.34.56, any other direction reads the text back
// into the number.
void convertTime(std::int32_t& value, MutableText text, const std::int32_t& direction) {
  std::array<std::uint8_t, 8> t;
  if (direction == 0) {
    // A negative time is as unrepresentable as one past 24.00.00.
    if (value > 240000 || value < 0) {
      t.fill('#');
    } else {
      writeDigits2(&t[0], value / 10000);
      writeDigits2(&t[3], value % 10000 / 100);
      writeDigits2(&t[6], value % 100);
      t[2] = t[5] = '.';
    }
    std::copy_n(t.begin(), std::min(t.size(), text.size()), text.begin());
    return;
  }
  if (text.size() < 8) { value = 0; return; }
  // Positions 2 and 5 are skipped, so any separator is accepted. A part made of blanks reads as 0.
  auto h = readInteger(text.subspan(0, 2), false), m = readInteger(text.subspan(3, 2), false),
       s = readInteger(text.subspan(6, 2), false);
  value = h && m && s ? *h * 10000 + *m * 100 + *s : 0;
}

// The number is year, month, day and the text day, month, year: 20250131 becomes 31.01.2025 and
// back.
void convertDate(std::int32_t& value, MutableText text, const std::int32_t& direction) {
  std::array<std::uint8_t, 10> t;
  if (direction == 0) {
    if (value >= 100000000 || value < 0) {
      t.fill('#');
    } else {
      writeDigits2(&t[0], value % 100);
      writeDigits2(&t[3], value % 10000 / 100);
      // The year is written in two halves, 20 and then 25 for 2025.
      writeDigits2(&t[6], value / 10000 / 100);
      writeDigits2(&t[8], value / 10000 % 100);
      t[2] = t[5] = '.';
    }
    std::copy_n(t.begin(), std::min(t.size(), text.size()), text.begin());
    return;
  }
  if (text.size() < 10) { value = 0; return; }
  auto d = readInteger(text.subspan(0, 2), false), m = readInteger(text.subspan(3, 2), false),
       y = readInteger(text.subspan(6, 4), false);
  value = d && m && y ? *y * 10000 + *m * 100 + *d : 0;
}

// Searches backwards for the last byte that is neither blank nor zero; blanks and zeros before it
// count. An empty or blank text gives 0.
void trimmedLength(Text text, std::int32_t& n) {
  const WorkText work = workCopy(text);
  n = 0;
  for (std::int32_t p = static_cast<std::int32_t>(workLength); p >= 1; --p) {
    const std::uint8_t c = work[static_cast<std::size_t>(p - 1)];
    if (c != ' ' && c != 0) { n = p; return; }
  }
}

// Besides a to z it converts the code page 437 codes of the German umlauts. The result is written
// only after the copy is finished, so it may be the same memory as the text.
void toUpperCase(Text text, MutableText result) {
  WorkText work = workCopy(text);
  std::int32_t n = 0;
  trimmedLength(work, n);
  for (std::int32_t p = 0; p < n; ++p) {
    std::uint8_t& c = work[static_cast<std::size_t>(p)];
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    else if (c == 0x84) c = 0x8E;
    else if (c == 0x94) c = 0x99;
    else if (c == 0x81) c = 0x9A;
  }
  copyPadded(work, result);
}

void removeAll(Text text, MutableText result, Text pattern) {
  const WorkText source = workCopy(text);
  const Text visible = text.first(std::min(text.size(), workLength));
  // An empty pattern has to leave here: it would match everywhere and the loop below would never
  // move on. A text without the pattern is copied directly, so it is not limited to 200 bytes.
  if (pattern.empty() ||
      std::search(visible.begin(), visible.end(), pattern.begin(), pattern.end()) == visible.end()) {
    copyPadded(text, result);
    return;
  }
  WorkText work;
  work.fill(' ');
  std::int32_t n = 0;
  trimmedLength(source, n);
  std::size_t out = 0;
  for (std::size_t p = 0; p < static_cast<std::size_t>(n);) {
    // The bound keeps the comparison inside the work copy. Each stretch is looked at once, so
    // removing "ab" from "aabb" leaves "ab".
    if (p + pattern.size() <= workLength &&
        std::equal(pattern.begin(), pattern.end(), source.begin() + static_cast<std::ptrdiff_t>(p))) {
      p += pattern.size();
    } else {
      work[out++] = source[p++];
    }
  }
  copyPadded(work, result);
}

void TextScreen::editNumber(std::int32_t& value, const std::int32_t& width,
                            const std::int32_t& row, const std::int32_t& column,
                            const std::int32_t& attribute, std::int32_t& keys,
                            std::int32_t& mode) {
  static constexpr std::array<std::uint8_t, 13> allowed = {'0', '1', '2', '3', '4', '5', '6',
                                                          '7', '8', '9', '+', '-', ' '};
  // Eleven characters hold the longest 32-bit value, -2147483648.
  const std::int32_t w = std::clamp(width, 1, 11);
  NumberStyle style = NumberStyle::ZeroFilled;
  // Modes from 3 on mean the same as mode - 3 but with blanks in place of leading zeros. The
  // caller's variable is reduced too.
  if (mode >= 3) {
    style = NumberStyle::BlankFilled;
    mode -= 3;
  }
  if (mode == 0) value = 0;

  std::array<std::uint8_t, 11> text;
  const auto format = [&] {
    text.fill(' ');
    if (!formatFixed(value, w, style, text.data())) text.fill('#');
  };
  format();
  // Formatting never produces '#' by itself, so the first character tells whether the old value
  // was too wide for the field.
  const bool overflowMarks = text[0] == '#';

  const std::int32_t callerKeys = keys;
  for (;;) {
    // The editor replaces the set of end keys with the key that ended it, so the caller's set is
    // put back before each new attempt.
    keys = callerKeys;
    editFieldFiltered(text, w, allowed, static_cast<std::int32_t>(allowed.size()), row, column,
                      attribute, keys, mode);
    if (keys == 0) return;  // the program was ended from inside the editor
    const Text field(text.data(), static_cast<std::size_t>(w));
    // Marks that the user left as they were mean no change, and the value that did not fit is
    // kept.
    if (overflowMarks && std::all_of(field.begin(), field.end(), [](std::uint8_t c) { return c == '#'; }))
      return;
    // A field that cannot be read leaves the value alone and opens the editor again.
    if (auto read = readInteger(field, true)) {
      value = *read;
      if (mode == 1) format();
      break;
    }
  }
  // Column 0 centres the field: width 11 starts at 69 / 2 + 1 = 35.
  const std::int32_t at = column == 0 ? (80 - w) / 2 + 1 : column;
  writeTextAt(text, w, row, at, attribute);
}

}  // namespace textscreen
