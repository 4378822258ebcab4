// The big block-letter banner: the built-in block font and the system's 8 x 8 bitmaps.

#include <algorithm>
#include <array>
#include <cstring>

#include "textscreen/text_screen.h"

namespace textscreen {

namespace {

// Glyph rows as digits: 0 blank, 1 upper half block, 2 lower half block, 3 full block.
constexpr const char* blockFontArt[39][7] = {
    {"2311132", "3000033", "3000303", "3003003", "3030003", "3300003", "1322231"},  // 0
    {"0000213", "0021003", "2100003", "0000003", "0000003", "0000003", "0000003"},  // 1
    {"0211120", "1000023", "0000310", "0003100", "0031000", "0310000", "3322222"},  // 2
    {"0211120", "1000003", "0000021", "0001120", "0000003", "2000003", "0122210"},  // 3
    {"3000030", "3000030", "3000030", "1111131", "0000030", "0000030", "0000030"},  // 4
    {"3111111", "3000000", "3000000", "1111120", "0000003", "2000003", "0122210"},  // 5
    {"0000211", "0021000", "2100000", "3211120", "3000003", "3000003", "0122210"},  // 6
    {"3111113", "0000030", "0000300", "0003000", "0030000", "0300000", "3000000"},  // 7
    {"0211120", "3000003", "1200021", "0211120", "3000003", "3000003", "0122210"},  // 8
    {"0211120", "3000003", "3000003", "0122213", "0000021", "0002100", "2210000"},  // 9
    {"0211120", "3000003", "3000003", "3111113", "3000003", "3000003", "3000003"},  // A
    {"3111132", "3000003", "3000023", "3111132", "3000003", "3000003", "3222231"},  // B
    {"3111113", "3000000", "3000000", "3000000", "3000000", "3000000", "3222223"},  // C
    {"3111132", "3000003", "3000003", "3000003", "3000003", "3000003", "3222231"},  // D
    {"3111113", "3000000", "3000000", "3111111", "3000000", "3000000", "3222223"},  // E
    {"3111113", "3000000", "3000000", "3111111", "3000000", "3000000", "3000000"},  // F
    {"3111132", "3000001", "3000000", "3003132", "3000003", "3000003", "1322231"},  // G
    {"3000003", "3000003", "3000003", "3111113", "3000003", "3000003", "3000003"},  // H
    {"0113110", "0003000", "0003000", "0003000", "0003000", "0003000", "0223220"},  // I
    {"3111113", "0000003", "0000003", "0000003", "0000003", "0000003", "1322231"},  // J
    {"3000023", "3002310", "3231000", "3300000", "3132000", "3001320", "3000013"},  // K
    {"3000000", "3000000", "3000000", "3000000", "3000000", "3000000", "3222223"},  // L
    {"3000003", "3300033", "3030303", "3003003", "3000003", "3000003", "3000003"},  // M
    {"3000003", "3300003", "3030003", "3003003", "3000303", "3000033", "3000003"},  // N
    {"2311132", "3000003", "3000003", "3000003", "3000003", "3000003", "1322231"},  // O
    {"3111132", "3000003", "3000023", "3111110", "3000000", "3000000", "3000000"},  // P
    {"2311132", "3000003", "3000003", "3000003", "3001203", "3000013", "1322231"},  // Q
    {"3111132", "3000003", "3000023", "3311110", "3132000", "3001320", "3000013"},  // R
    {"0211120", "3000001", "3000000", "0111120", "0000003", "2000003", "0122210"},  // S
    {"3113113", "0003000", "0003000", "0003000", "0003000", "0003000", "0003000"},  // T
    {"3000003", "3000003", "3000003", "3000003", "3000003", "3000003", "1322231"},  // U
    {"3000003", "3000003", "0300030", "0300030", "0030300", "0030300", "0003000"},  // V
    {"3000003", "3000003", "3000003", "3003003", "3030303", "3300033", "3000003"},  // W
    {"3000003", "0300030", "0030300", "0003000", "0030300", "0300030", "3000003"},  // X
    {"3000003", "0300030", "0030300", "0003000", "0000300", "0000030", "0000003"},  // Y
    {"3111113", "0000030", "0000300", "0003000", "0030000", "0300000", "3222223"},  // Z
    {"0000000", "0000000", "0000000", "0000000", "0000000", "0000000", "0000330"},  // .
    {"0000000", "0000000", "0000000", "0000000", "0000000", "0000000", "0000000"},  // blank
    {"0000003", "0000030", "0000300", "0003000", "0030000", "0300000", "3000000"},  // /
};

// Draws a line of up to ten letters as a banner seven rows high, each letter eight columns wide.
// The digit art is turned into code page 437 block characters at compile time, and a second
// renderer builds the same kind of cell grid from the 8 x 8 bitmaps in the emulated font memory.
// drawBanner picks the renderer, replaces the blank cells with a shade character, builds a
// matching grid of attributes and copies both to the screen. The length argument changes its
// meaning on the way: it comes in as letters and goes out as columns.
consteval std::array<std::array<std::array<std::uint8_t, 8>, 7>, 39> packBlockFont() {
  constexpr std::uint8_t cells[4] = {' ', 0xDF, 0xDC, 0xDB};
  std::array<std::array<std::array<std::uint8_t, 8>, 7>, 39> font{};
  for (int g = 0; g < 39; ++g)
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        const char digit = blockFontArt[g][r][c];
        // In a consteval function a throw that is reached stops the build, so a mistyped digit
        // never gets into the program. A row that is too short is caught here as well, because its
        // terminating zero is below '0'.
        if (digit < '0' || digit > '3') throw "block font digits are 0 to 3";
        font[g][r][c] = cells[digit - '0'];
      }
      // A row of exactly seven digits has its terminating zero at index 7.
      if (blockFontArt[g][r][7] != 0) throw "block font rows are 7 cells";
      // The eighth column is the gap between neighbouring letters.
      font[g][r][7] = ' ';
    }
  return font;
}

// Indexed by shade, from blank (0) over the three dotted patterns to the full block (4).
constexpr std::array<std::uint8_t, 5> shadeCharacters = {' ', 0xB0, 0xB1, 0xB2, 0xDB};
// Ten letters of eight columns fill the 80 columns of a row.
constexpr std::int32_t maxLetters = 10;

// Takes the smaller of the length asked for and the text present, compared in 64 bits so that a
// large size is not cut. A negative length gives 0.
std::int32_t letterCount(Text text, std::int32_t length) {
  return std::clamp<std::int32_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(text.size())),
                                  0, maxLetters);
}

// Cells that no letter covers must hold blanks, because drawBanner tells background from letter by
// the blank character.
void blank(BannerRows& buffer) {
  for (auto& row : buffer) row.fill(' ');
}

}  // namespace

constinit const std::array<std::array<std::array<std::uint8_t, 8>, 7>, 39> blockFont =
    packBlockFont();

// Length is the number of letters on entry and the number of columns on return. Five letters give
// 8 * 5 - 1 = 39, as the gap after the last one is not counted; no letters give -1.
void renderBlockLetters(Text text, std::int32_t& length, BannerRows& buffer) {
  const std::int32_t n = letterCount(text, length);
  std::array<std::uint8_t, maxLetters> upper;
  toUpperCase(text.first(static_cast<std::size_t>(n)), upper);
  blank(buffer);
  const std::size_t setSize = std::strlen(blockFontCharacters);
  // Glyph 37 is the empty one: 0 to 9 are the digits, 10 to 35 the letters A to Z, 36 the full
  // stop and 38 the slash. A character outside the set is drawn as this gap.
  const std::size_t blankGlyph = 37;
  for (std::int32_t i = 0; i < n; ++i) {
    // The position in blockFontCharacters is used directly as the glyph index, so that string and
    // the rows of blockFontArt must keep the same order.
    const char* found = std::find(blockFontCharacters, blockFontCharacters + setSize,
                                  static_cast<char>(upper[static_cast<std::size_t>(i)]));
    // Only ASCII can be in the set; codes from 80h on would alias negative chars.
    const bool inSet = upper[static_cast<std::size_t>(i)] < 0x80 && found != blockFontCharacters + setSize;
    const auto& glyph = blockFont[inSet ? static_cast<std::size_t>(found - blockFontCharacters) : blankGlyph];
    for (std::size_t r = 0; r < 7; ++r)
      std::copy(glyph[r].begin(), glyph[r].end(), buffer[r].begin() + 8 * i);
  }
  length = 8 * n - 1;
}

// Unlike the block font this one has a bitmap for every character code, so the text is neither put
// in capitals nor checked against a set.
void TextScreen::renderRomFontLetters(Text text, std::int32_t& length, BannerRows& buffer) {
  const std::int32_t n = letterCount(text, length);
  blank(buffer);
  for (std::int32_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 8> bitmap;
    // A glyph is eight bytes, one per row, found at code * 8. All eight are read, but the banner
    // uses the first seven.
    peekBytes(platform::fontSegment, platform::fontOffset + text[static_cast<std::size_t>(i)] * 8,
              bitmap, 8);
    for (std::size_t r = 0; r < 7; ++r)
      for (int bit = 0; bit < 8; ++bit)
        buffer[r][static_cast<std::size_t>(8 * i + 7 - bit)] = (bitmap[r] >> bit) & 1 ? 0xDB : ' ';
  }
  length = 8 * n - 1;
}

void TextScreen::drawBanner(Text text, std::int32_t& length, const std::int32_t& row,
                            const std::int32_t& column, std::int32_t& shade,
                            const std::int32_t& attribute, std::int32_t& variant) {
  // Values out of range fall back to 0, also in the caller's variables.
  if (shade < 0 || shade > 4) shade = 0;
  if (variant < 0 || variant > 9) variant = 0;
  length = std::clamp(length, 0, maxLetters);
  // Column 100 asks for centring: five letters are 39 columns wide and start at 40 - 19 = 21. This
  // has to be worked out before rendering, while length still counts letters.
  const std::int32_t left = column == 100 ? 40 - (8 * length - 1) / 2 : column;

  std::array<std::int32_t, 5> colours{attribute, 0, 0, 0, 0};
  deriveColours(colours[0], colours[1], colours[2], colours[3], colours[4]);

  BannerRows characters;
  // Variants 0 to 4 use the block font and 5 to 9 the bitmaps; the remainder by 5 picks the letter
  // colour. Variant 7 is thus bitmap letters in colours[2].
  if (variant < 5) renderBlockLetters(text, length, characters);
  else renderRomFontLetters(text, length, characters);
  const std::int32_t letterColour = colours[static_cast<std::size_t>(variant % 5)];

  BannerRows attributes;
  for (std::size_t r = 0; r < 7; ++r)
    for (std::int32_t c = 0; c < std::max(length, 0); ++c) {
      auto& ch = characters[r][static_cast<std::size_t>(c)];
      // The test must come before the shade is written, since a full-block shade would look the
      // same as a letter cell. Background keeps the caller's attribute, letters take the variant's
      // colour.
      if (ch == ' ') {
        ch = shadeCharacters[static_cast<std::size_t>(shade)];
        attributes[r][static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(colours[0]);
      } else {
        attributes[r][static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(letterColour);
      }
    }
  // By now length is the width in columns, and both grids go to the same rectangle, characters
  // first and attributes second.
  copyScreenBlock(10, ScreenBlock::of(characters), 7, length, row, left);
  copyScreenBlock(11, ScreenBlock::of(attributes), 7, length, row, left);
}

}  // namespace textscreen
