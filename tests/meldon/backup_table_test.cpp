#include "meldon/backup_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace meldon {
namespace {

struct LayoutCase {
  std::int32_t fileSize;
  bool fat32Drive;
  std::int32_t recordLength;
  std::int32_t records;
  std::int32_t lastRecordBytes;
  std::int32_t lastRecordEntries;
};

TEST(TableLayout, RecordsFollowTheFileSize) {
  const LayoutCase cases[] = {
      {0, false, 15, 0, 0, 0},
      {4608, false, 15, 308, 3, 2},      // a 9-sector FAT12: 307 full records and 3 bytes
      {1024, false, 15, 69, 4, 2},       // 68 full records and a 4-byte 69th
      {8191, false, 15, 547, 1, 0},      // the largest 12-bit file: a last byte, no whole entry
      {8192, false, 20, 410, 12, 6},     // the smallest 16-bit file
      {102400, false, 20, 5120, 20, 10},
      // A FAT32 drive's table: five 32-bit entries a record, whatever the size.
      {267776, true, 20, 13389, 16, 4},
      {4608, true, 20, 231, 8, 2},
      {1022, true, 20, 52, 2, 0},        // a last record holding no whole entry
  };
  for (const auto& c : cases) {
    const TableLayout layout = c.fat32Drive ? TableLayout(c.fileSize, platform::FatWidth::Fat32)
                                            : TableLayout(c.fileSize);
    SCOPED_TRACE(c.fileSize);
    SCOPED_TRACE(c.fat32Drive);
    EXPECT_EQ(layout.recordLength(), c.recordLength);
    EXPECT_EQ(layout.recordCount(), c.records);
    EXPECT_EQ(layout.recordBytes(c.records), c.lastRecordBytes);
    EXPECT_EQ(layout.recordEntries(c.records), c.lastRecordEntries);
    EXPECT_EQ(layout.recordBytes(c.records + 1), 0);
    EXPECT_FALSE(layout.hasRecord(0));
    if (c.records > 1) {
      EXPECT_EQ(layout.recordEntries(1), c.fat32Drive ? 5 : 10);
    }
  }
}

// The packing written out by hand: entries 0xABC and 0x123 share the bytes BC 3A 12.
TEST(RecordCodec, TwelveBitPairsUnpackAndPackAsTheFatStoresThem) {
  TableLayout layout(4608);
  std::vector<std::uint8_t> bytes = {0xF0, 0xFF, 0xFF, 0xBC, 0x3A, 0x12, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  RowValues values;
  ASSERT_EQ(unpackRecord(layout, bytes, values), 10);
  EXPECT_EQ(values[0], 0xFF0);
  EXPECT_EQ(values[1], 0xFFF);
  EXPECT_EQ(values[2], 0xABC);
  EXPECT_EQ(values[3], 0x123);

  // Changing one entry of a pair leaves the other's nibbles alone.
  values[2] = 0x456;
  packRecord(layout, values, 10, bytes);
  EXPECT_EQ(bytes[3], 0x56);
  EXPECT_EQ(bytes[4], 0x34);
  EXPECT_EQ(bytes[5], 0x12);
  values[3] = 0xFED;
  packRecord(layout, values, 10, bytes);
  EXPECT_EQ(bytes[3], 0x56);
  EXPECT_EQ(bytes[4], 0xD4);
  EXPECT_EQ(bytes[5], 0xFE);
  EXPECT_EQ(bytes[0], 0xF0);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0xFF);
}

TEST(RecordCodec, SixteenBitEntriesAreLittleEndian) {
  TableLayout layout(8192);
  std::vector<std::uint8_t> bytes(20, 0);
  bytes[4] = 0x34;
  bytes[5] = 0x12;
  RowValues values;
  ASSERT_EQ(unpackRecord(layout, bytes, values), 10);
  EXPECT_EQ(values[2], 0x1234);
  values[9] = 0xFFF7;
  packRecord(layout, values, 10, bytes);
  EXPECT_EQ(bytes[18], 0xF7);
  EXPECT_EQ(bytes[19], 0xFF);
  EXPECT_EQ(bytes[5], 0x12);
}

// A short last record keeps the bits that belong to no whole entry.
TEST(RecordCodec, ShortRecordKeepsItsPartialTail) {
  TableLayout twelve(1024);
  std::vector<std::uint8_t> bytes = {0x11, 0x22, 0x33, 0x44};  // two entries and a stray byte
  RowValues values;
  ASSERT_EQ(unpackRecord(twelve, bytes, values), 2);
  EXPECT_EQ(values[0], 0x211);
  EXPECT_EQ(values[1], 0x332);
  EXPECT_EQ(values[2], 0);
  values[0] = 0xFFF;
  values[1] = 0x000;
  values[2] = 0xABC;  // not part of the record: must not spill into the stray byte
  packRecord(twelve, values, 10, bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFF, 0x0F, 0x00, 0x44}));

  TableLayout sixteen(8192 + 3);
  std::vector<std::uint8_t> odd = {0x01, 0x02, 0x99};
  ASSERT_EQ(unpackRecord(sixteen, odd, values), 1);
  values[0] = 0xBEEF;
  packRecord(sixteen, values, 1, odd);
  EXPECT_EQ(odd, (std::vector<std::uint8_t>{0xEF, 0xBE, 0x99}));
}

TEST(EntryColour, ByMeaningOfTheValue) {
  struct Case {
    std::int32_t fileSize, value, record, position, attribute;
  };
  const Case cases[] = {
      {4608, 0xFF0, 1, 1, 0x28}, {4608, 0, 1, 2, 0x28},       // the two reserved entries
      {4608, 0, 1, 3, 0x57},     {4608, 0, 2, 1, 0x57},       // free
      {4608, 0xFF0, 2, 1, 0x67}, {4608, 0xFF7, 2, 1, 0x67},   // reserved and bad
      {4608, 0xFF8, 2, 1, 0x4F}, {4608, 0xFFF, 2, 1, 0x4F},   // end of chain
      {4608, 0xFEF, 2, 1, 0x47}, {4608, 3, 1, 3, 0x47},       // next cluster
      {8192, 0xFF7, 2, 1, 0x47}, {8192, 0xFFF, 2, 1, 0x47},   // 12-bit marks mean nothing here
      {8192, 0xFFF0, 2, 1, 0x67}, {8192, 0xFFF7, 2, 1, 0x67},
      {8192, 0xFFF8, 2, 1, 0x4F}, {8192, 0xFFFF, 2, 1, 0x4F},
      {8192, 0xFFEF, 1, 10, 0x47},
  };
  for (const auto& c : cases) {
    std::int32_t attribute = -1;
    entryColour(c.value, c.record, c.position, attribute, c.fileSize);
    EXPECT_EQ(attribute, c.attribute) << std::hex << c.value << " in record " << c.record
                                      << " entry " << c.position << " size " << std::dec
                                      << c.fileSize;
  }
}

}  // namespace
}  // namespace meldon
