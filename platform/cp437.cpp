/*
 * Converts text at run time between CP437 bytes and UTF-8, one way by indexing cp437ToUnicode and
 * the other by the search in unicodeToCp437.
 */
#include "platform/cp437.h"

namespace platform {

std::string cp437ToUtf8(std::span<const std::uint8_t> text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint8_t code : text) {
    char32_t cp = cp437ToUnicode[code];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Three bytes are enough, since no table entry exceeds FFFFh: C4h maps to U+2500 and comes
      // out as E2 94 80.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    int extra = 0;
    if (b < 0x80) { cp = b; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
    else { out += '?'; ++i; continue; }
    ++i;
    // Each further byte adds six bits: C3 96 gives 03h, then D6h, which is CP437 code 99h.
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    int code = unicodeToCp437(cp);
    out += code < 0 ? '?' : static_cast<char>(code);
  }
  return out;
}

}  // namespace platform
