// The FAT entry codec: packing, bounds and the meaning of values, for every width.

#include "storage/fat_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::FatCodec;
using platform::FatEntryKind;
using platform::FatWidth;

// A codec holds only its width and gets the table with each call, so the tests share these three
// constants.
constexpr FatCodec twelve(FatWidth::Fat12);
constexpr FatCodec sixteen(FatWidth::Fat16);
constexpr FatCodec thirtyTwo(FatWidth::Fat32);

// Entries 2..5 of a 12-bit table written out by hand: 003, 004, 005, FFF.
TEST(FatCodec, TwelveBitEntriesShareTheirMiddleByte) {
  // Two entries fill three bytes, and entry n starts at byte n * 3 / 2. An even entry takes the
  // low nibble of the shared byte, an odd one the high nibble: entry 3 starts at byte 4 and joins
  // the 4 of 0x40 with 0x00 to give 0x004. Six entries use nine bytes; the tenth is spare.
  std::vector<std::uint8_t> table = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0x05, 0xF0, 0xFF, 0x00};
  EXPECT_EQ(twelve.get(table, 0), 0xFF0u);
  EXPECT_EQ(twelve.get(table, 1), 0xFFFu);
  EXPECT_EQ(twelve.get(table, 2), 0x003u);
  EXPECT_EQ(twelve.get(table, 3), 0x004u);
  EXPECT_EQ(twelve.get(table, 4), 0x005u);
  EXPECT_EQ(twelve.get(table, 5), 0xFFFu);

  // The C of 0xABC goes into the high nibble of byte 4 and AB fills byte 5.
  ASSERT_TRUE(twelve.set(table, 3, 0xABC));
  EXPECT_EQ(table[4], 0xC0) << "entry 2's high nibble stays";
  EXPECT_EQ(table[5], 0xAB);
  // Now the even side of the pair: byte 3 becomes 0x23 and byte 4 becomes 0xC1, so entry 3 keeps
  // its C.
  ASSERT_TRUE(twelve.set(table, 2, 0x123));
  EXPECT_EQ(twelve.get(table, 3), 0xABCu);
  EXPECT_EQ(twelve.get(table, 2), 0x123u);
  // 0x1FFF loses bit 12 and is stored as 0xFFF; the neighbours on both sides must read as before.
  ASSERT_TRUE(twelve.set(table, 4, 0x1FFF)) << "stored modulo the width";
  EXPECT_EQ(twelve.get(table, 4), 0xFFFu);
  EXPECT_EQ(twelve.get(table, 5), 0xFFFu);
  EXPECT_EQ(twelve.get(table, 3), 0xABCu);
}

TEST(FatCodec, SixteenBitEntriesAreLittleEndianWords) {
  std::vector<std::uint8_t> table(8, 0);
  ASSERT_TRUE(sixteen.set(table, 2, 0xFFF7));
  EXPECT_EQ(table[4], 0xF7);
  EXPECT_EQ(table[5], 0xFF);
  EXPECT_EQ(sixteen.get(table, 2), 0xFFF7u);
  // Entry 2 covers bytes 4 and 5 only, so the entries beside it are still zero.
  EXPECT_EQ(sixteen.get(table, 1), 0u);
  EXPECT_EQ(sixteen.get(table, 3), 0u);
}

// The top four bits of a 32-bit entry are not the entry's: read as zero, kept as found.
TEST(FatCodec, ThirtyTwoBitEntriesKeepTheirTopFourBits) {
  // As stored, entry 2 is 0xA0000003 and entry 3 is 0x5FFFFFF7, so both carry top bits that a read
  // must drop.
  std::vector<std::uint8_t> table = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x03, 0x00, 0x00, 0xA0, 0xF7, 0xFF, 0xFF, 0x5F};
  EXPECT_EQ(thirtyTwo.get(table, 0), 0x0FFFFFF8u);
  EXPECT_EQ(thirtyTwo.get(table, 1), 0x0FFFFFFFu);
  EXPECT_EQ(thirtyTwo.get(table, 2), 0x3u) << "top bits masked";
  EXPECT_EQ(thirtyTwo.kind(*thirtyTwo.get(table, 3)), FatEntryKind::Bad);

  // Byte 11 combines the kept nibble A with the new value's top nibble A, hence 0xAA.
  ASSERT_TRUE(thirtyTwo.set(table, 2, 0x0ABCDEF1));
  EXPECT_EQ(table[8], 0xF1);
  EXPECT_EQ(table[9], 0xDE);
  EXPECT_EQ(table[10], 0xBC);
  EXPECT_EQ(table[11], 0xAA) << "top nibble A stays";
  ASSERT_TRUE(thirtyTwo.set(table, 3, 0xFFFFFFFF)) << "stored modulo the width";
  EXPECT_EQ(table[15], 0x5F);
  EXPECT_EQ(thirtyTwo.get(table, 3), 0x0FFFFFFFu);
  // The stored word becomes 0x50000000, yet it reads as 0.
  ASSERT_TRUE(thirtyTwo.set(table, 3, 0));
  EXPECT_EQ(thirtyTwo.kind(*thirtyTwo.get(table, 3)), FatEntryKind::Free) << "free despite top bits";
  EXPECT_EQ(table[15], 0x50);
  EXPECT_EQ(thirtyTwo.get(table, 2), 0x0ABCDEF1u);
  EXPECT_EQ(FatCodec::ofType(32).width(), FatWidth::Fat32);
}

// An entry is held only when its whole window is: the count of whole entries and the bound of
// get and set agree for every table size, and nothing is stored outside.
TEST(FatCodec, EntriesOutsideTheTableAreNeitherReadNorWritten) {
  for (FatCodec codec : {twelve, sixteen, thirtyTwo}) {
    // Sizes 0 to 12 include tables that end inside an entry. Four bytes hold two 12-bit entries:
    // entry 2 would start at byte 3 and also need byte 4, so it is refused.
    for (std::size_t bytes = 0; bytes <= 12; ++bytes) {
      SCOPED_TRACE(testing::Message() << codec.bits() << "-bit, " << bytes << " bytes");
      std::vector<std::uint8_t> table(bytes, 0x5A);
      const auto count = static_cast<std::uint32_t>(codec.entriesIn(bytes));
      // With no whole entry, count - 1 would wrap round to the largest index.
      if (count > 0) {
        EXPECT_TRUE(codec.get(table, count - 1).has_value());
      }
      EXPECT_FALSE(codec.get(table, count).has_value());
      // Zero differs from the 0x5A filler, so a stray write would show in the comparison below.
      EXPECT_FALSE(codec.set(table, count, 0));
      EXPECT_EQ(table, std::vector<std::uint8_t>(bytes, 0x5A));
    }
  }
  // 4608 * 8 / 12 = 3072.
  EXPECT_EQ(twelve.entriesIn(4608), 3072u);
  EXPECT_EQ(sixteen.entriesIn(102400), 51200u);
  EXPECT_EQ(thirtyTwo.entriesIn(102400), 25600u);
}

TEST(FatCodec, ValuesByMeaning) {
  struct Case {
    FatCodec codec;
    std::uint32_t value;
    FatEntryKind kind;
  };
  // The rows sit on both sides of the range limits. The same number can change meaning with the
  // width: 0xFF7 is bad in 12 bits but a plain link in 16, and 0xFFF8 ends a chain in 16 bits but
  // is a link in 32.
  const Case cases[] = {
      {twelve, 0, FatEntryKind::Free},          {sixteen, 0, FatEntryKind::Free},
      {twelve, 2, FatEntryKind::Next},          {sixteen, 0xFFEF, FatEntryKind::Next},
      {twelve, 0xFEF, FatEntryKind::Next},      {sixteen, 0xFF7, FatEntryKind::Next},
      {twelve, 0xFF0, FatEntryKind::Reserved},  {sixteen, 0xFFF0, FatEntryKind::Reserved},
      {twelve, 0xFF6, FatEntryKind::Reserved},  {sixteen, 0xFFF6, FatEntryKind::Reserved},
      {twelve, 0xFF7, FatEntryKind::Bad},       {sixteen, 0xFFF7, FatEntryKind::Bad},
      {twelve, 0xFF8, FatEntryKind::EndOfChain}, {sixteen, 0xFFF8, FatEntryKind::EndOfChain},
      {twelve, 0xFFF, FatEntryKind::EndOfChain}, {sixteen, 0xFFFF, FatEntryKind::EndOfChain},
      {thirtyTwo, 0, FatEntryKind::Free},
      {thirtyTwo, 0xFFF8, FatEntryKind::Next},
      {thirtyTwo, 0x0FFFFFEF, FatEntryKind::Next},
      {thirtyTwo, 0x0FFFFFF0, FatEntryKind::Reserved},
      {thirtyTwo, 0x0FFFFFF6, FatEntryKind::Reserved},
      {thirtyTwo, 0x0FFFFFF7, FatEntryKind::Bad},
      {thirtyTwo, 0x0FFFFFF8, FatEntryKind::EndOfChain},
      {thirtyTwo, 0x0FFFFFFF, FatEntryKind::EndOfChain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codec.bits() << "-bit " << std::hex << c.value);
    EXPECT_EQ(c.codec.kind(c.value), c.kind);
  }
  // The end mark is the highest value of its width, though kind accepts everything from ...FF8 up
  // as an end.
  EXPECT_EQ(twelve.endMark(), 0xFFFu);
  EXPECT_EQ(sixteen.endMark(), 0xFFFFu);
  EXPECT_EQ(thirtyTwo.endMark(), 0x0FFFFFFFu);
  EXPECT_EQ(thirtyTwo.badMark(), 0x0FFFFFF7u);
}

}  // namespace
