#pragma once
// Code page 437: the table to Unicode, the compile-time conversion of UTF-8 literals, and the
// fixed-length blank-padded text type that every layer passes around.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Unicode code point of every CP437 code; 01h-1Fh and 7Fh are the PC glyphs. 00h is U+0000
// (the renderer draws it, like FFh, as a blank).
inline constexpr std::array<char32_t, 256> cp437ToUnicode = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// The CP437 code of a code point, or -1 when the code page has none. ASCII maps to itself.
constexpr int unicodeToCp437(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  for (int code = 0x80; code < 0x100; ++code)
    if (cp437ToUnicode[code] == codePoint) return code;
  for (int code = 1; code < 0x20; ++code)
    if (cp437ToUnicode[code] == codePoint) return code;
  if (codePoint == 0x2302) return 0x7F;
  return -1;
}

// A text of exactly N CP437 bytes, blank-padded by convention. Bytes compare as unsigned.
template <std::size_t N>
struct FixedText {
  std::array<std::uint8_t, N> bytes{};

  constexpr FixedText() { bytes.fill(' '); }
  static constexpr std::size_t size() { return N; }
  constexpr std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
  constexpr const std::uint8_t& operator[](std::size_t i) const { return bytes[i]; }
  constexpr std::uint8_t* data() { return bytes.data(); }
  constexpr const std::uint8_t* data() const { return bytes.data(); }
  constexpr std::span<std::uint8_t> span() { return bytes; }
  constexpr std::span<const std::uint8_t> span() const { return bytes; }
  constexpr operator std::span<const std::uint8_t>() const { return bytes; }
  constexpr operator std::span<std::uint8_t>() { return bytes; }
  constexpr bool operator==(const FixedText&) const = default;

  // Copies text in and pads with blanks (or cuts at N).
  constexpr void assign(std::span<const std::uint8_t> text) {
    bytes.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), N), bytes.begin());
  }
};

namespace detail {
template <std::size_t N>
struct Utf8Literal {
  char chars[N]{};
  consteval Utf8Literal(const char (&s)[N]) { std::copy_n(s, N, chars); }

  // Decodes the UTF-8 literal; writes CP437 codes to out (when given) and returns their count.
  consteval std::size_t convert(std::uint8_t* out) const {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < N;) {
      auto b = static_cast<unsigned char>(chars[i]);
      char32_t cp;
      int extra;
      if (b < 0x80) { cp = b; extra = 0; }
      else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
      else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
      else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
      else throw "invalid UTF-8 in a CP437 literal";
      ++i;
      for (int k = 0; k < extra; ++k, ++i) {
        if (i + 1 >= N) throw "truncated UTF-8 in a CP437 literal";
        cp = (cp << 6) | (static_cast<unsigned char>(chars[i]) & 0x3F);
      }
      int code = unicodeToCp437(cp);
      if (code < 0) throw "character has no code in code page 437";
      if (out) out[count] = static_cast<std::uint8_t>(code);
      ++count;
    }
    return count;
  }
};
}  // namespace detail

// "GELÖSCHTER"_cp is the FixedText of the literal's CP437 bytes, converted at compile time.
template <detail::Utf8Literal L>
consteval auto operator""_cp() {
  constexpr std::size_t length = L.convert(nullptr);
  FixedText<length> text;
  L.convert(text.data());
  return text;
}

// CP437 bytes to UTF-8 (for standard output, error lines and test messages).
std::string cp437ToUtf8(std::span<const std::uint8_t> text);

// UTF-8 to CP437 bytes; characters without a code become '?'.
std::string utf8ToCp437(std::string_view utf8);

}  // namespace platform
