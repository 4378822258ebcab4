/*
 * Checks the layer that deals in raw attributes, segments and bytes: adapting colours to the
 * display, deriving variants, choosing the video segment, copying memory and placing the cursor.
 * Colour arguments are changed in place, so tests pass copies and compare them afterwards. The
 * adapter kind is unknown until an attribute is first adapted, and the video configuration given
 * to the headless screen decides the result. Memory offsets follow the text-mode layout of 160
 * bytes a row, with the character before its attribute.
 */
#include <gtest/gtest.h>

#include <array>

#include "tests/support/screen_headless.h"

namespace {

using platform::VideoConfig;
using testsupport::HeadlessScreen;

TEST(AdaptAttribute, ColourDisplayPassesEveryAttributeUnchanged) {
  HeadlessScreen h;
  for (std::int32_t a = 0; a < 256; ++a) {
    std::int32_t adapted = a;
    h.screen.adaptAttribute(adapted);
    ASSERT_EQ(adapted, a);
  }
  EXPECT_EQ(h.screen.adapterKind(), textscreen::AdapterKind::Colour);
}

TEST(AdaptAttribute, MonochromeKeepsNormalAndReverseAndGreysTheRest) {
  // The first six, normal and reverse with or without blink and intensity, pass unchanged. The
  // rest become grey on black and keep just the blink and intensity bits: 9Eh has both and gives
  // 8Fh, 74h has neither and gives 07h.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0x07, 0x07}, {0x0F, 0x0F}, {0x87, 0x87}, {0x70, 0x70}, {0xF0, 0xF0}, {0x78, 0x78},
      {0x1F, 0x0F}, {0x4E, 0x0F}, {0x9E, 0x8F}, {0x1E, 0x0F}, {0x17, 0x07}, {0x74, 0x07},
  };
  HeadlessScreen h(VideoConfig::monochrome());
  for (auto [in, out] : cases) {
    std::int32_t a = in;
    h.screen.adaptAttribute(a);
    EXPECT_EQ(a, out) << std::hex << "attribute " << in;
  }
}

TEST(AdaptAttribute, DetectionFollowsEquipmentWordThenEnhancedAdapter) {
  // Equipment bits 30h mean monochrome even beside a colour enhanced adapter. With other bits, a
  // monochrome enhanced adapter still decides for monochrome.
  struct Case {
    VideoConfig config;
    textscreen::AdapterKind kind;
  } cases[] = {
      {{0x30, platform::EnhancedAdapter::Colour}, textscreen::AdapterKind::Monochrome},
      {{0x20, platform::EnhancedAdapter::Monochrome}, textscreen::AdapterKind::Monochrome},
      {{0x20, platform::EnhancedAdapter::None}, textscreen::AdapterKind::Colour},
      {{0x10, platform::EnhancedAdapter::Colour}, textscreen::AdapterKind::Colour},
  };
  for (const auto& c : cases) {
    HeadlessScreen h(c.config);
    // Creating the screen detects nothing; the adaptAttribute call below triggers the detection.
    EXPECT_EQ(h.screen.adapterKind(), textscreen::AdapterKind::Unknown);
    std::int32_t a = 0x1E;
    h.screen.adaptAttribute(a);
    EXPECT_EQ(h.screen.adapterKind(), c.kind) << std::hex << c.config.equipmentVideoBits;
  }
}

TEST(DeriveColours, VariantsInArgumentOrder) {
  struct Case {
    VideoConfig config;
    // The variants start from the adapted base. Bright flips the intensity bit instead of setting
    // it, so 1Eh becomes 16h. Blink sets bit 7. Reverse bright flips the intensity of the reverse:
    // 69h becomes 61h.
    std::int32_t base, adapted, reverse, bright, blink, reverseBright;
  } cases[] = {
      {VideoConfig::colour(), 0x17, 0x17, 0x71, 0x1F, 0x97, 0x79},
      {VideoConfig::colour(), 0x70, 0x70, 0x07, 0x78, 0xF0, 0x0F},
      {VideoConfig::colour(), 0x1E | 0x7F00, 0x1E, 0x69, 0x16, 0x9E, 0x61},  // upper bits cleared
      {VideoConfig::monochrome(), 0x1E, 0x0F, 0x78, 0x07, 0x8F, 0x70},
  };
  for (const auto& c : cases) {
    HeadlessScreen h(c.config);
    // The outputs start at -1, so one left unwritten would fail the comparison.
    std::int32_t a = c.base, r = -1, b = -1, k = -1, rb = -1;
    h.screen.deriveColours(a, r, b, k, rb);
    EXPECT_EQ((std::array{a, r, b, k, rb}),
              (std::array{c.adapted, c.reverse, c.bright, c.blink, c.reverseBright}))
        << std::hex << "base " << c.base;
  }
}

TEST(VideoSegment, MonochromeOnlyWhenEquipmentWordSaysSo) {
  std::int32_t segment = 0;
  HeadlessScreen colour;
  colour.screen.videoSegment(segment);
  EXPECT_EQ(segment, 0xB800);
  HeadlessScreen mono(VideoConfig::monochrome());
  mono.screen.videoSegment(segment);
  EXPECT_EQ(segment, 0xB000);
  HeadlessScreen egaMono({0x20, platform::EnhancedAdapter::Monochrome});
  // Segment still holds B000h from the call before, so B800h must be newly written. Detection
  // calls this same configuration monochrome, but the segment depends on the equipment bits alone.
  egaMono.screen.videoSegment(segment);
  EXPECT_EQ(segment, 0xB800);
}

TEST(CopyPrimitives, AlternateBytesReachCharactersOrAttributes) {
  HeadlessScreen h;
  const std::array<std::uint8_t, 6> cells = {'A', 0x1E, 'B', 0x2F, 'C', 0x4A};
  // The offset is 160 * (row - 1) + 2 * (column - 1), here 160 + 4.
  h.screen.pokeBytes(0xB800, 160 + 4, cells, 6);  // row 2, column 3
  std::array<std::uint8_t, 3> got{};
  // An odd offset starts on an attribute, and stepping by two bytes stays on attributes.
  h.screen.peekAlternateBytes(0xB800, 160 + 5, got, 3);
  EXPECT_EQ(got, (std::array<std::uint8_t, 3>{0x1E, 0x2F, 0x4A}));
  h.screen.peekAlternateBytes(0xB800, 160 + 4, got, 3);
  EXPECT_EQ(got, (std::array<std::uint8_t, 3>{'A', 'B', 'C'}));

  const std::array<std::uint8_t, 2> attributes = {0x70, 0x07};
  h.screen.pokeAlternateBytes(0xB800, 160 + 5, attributes, 2);
  EXPECT_EQ(h.video.character(2, 3), 'A');
  EXPECT_EQ(h.video.attribute(2, 3), 0x70);
  EXPECT_EQ(h.video.attribute(2, 4), 0x07);
  EXPECT_EQ(h.video.attribute(2, 5), 0x4A);

  // A count of zero copies nothing; a count beyond the buffer stops at its end.
  got.fill(0xEE);
  h.screen.peekBytes(0xB800, 160 + 4, got, 0);
  EXPECT_EQ(got[0], 0xEE);
  // The array holds three bytes, so copying stops after one and a half cells; 70h is the attribute
  // poked above.
  h.screen.peekBytes(0xB800, 160 + 4, got, 1000);
  EXPECT_EQ(got, (std::array<std::uint8_t, 3>{'A', 0x70, 'B'}));
}

TEST(CopyPrimitives, FontSegmentHoldsTheBitmapsAndIsReadOnly) {
  HeadlessScreen h;
  std::array<std::uint8_t, 8> bitmap{};
  h.screen.peekBytes(0xF000, 0xFA6E + 'A' * 8, bitmap, 8);
  // An all-zero bitmap would look the same after the zero written below, and the comparison would
  // prove nothing.
  EXPECT_NE(bitmap, (std::array<std::uint8_t, 8>{}));
  const std::array<std::uint8_t, 1> zero = {0};
  h.screen.pokeBytes(0xF000, 0xFA6E + 'A' * 8, zero, 1);
  std::array<std::uint8_t, 8> again{};
  h.screen.peekBytes(0xF000, 0xFA6E + 'A' * 8, again, 8);
  EXPECT_EQ(again, bitmap);
}

TEST(SetCursor, UsesLowBytesWithoutRangeCheck) {
  HeadlessScreen h;
  // 105h keeps its low byte 05h, and 300 is 12Ch, which leaves 2Ch or 44.
  h.screen.setCursor(0x105, 300);
  EXPECT_EQ(h.video.cursorRow(), 5);
  EXPECT_EQ(h.video.cursorColumn(), 300 & 0xFF);
}

}  // namespace
