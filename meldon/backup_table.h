#pragma once
// The saved FAT as MELDON sees it: a file of fixed-length records, ten 12-bit entries (15-byte
// records) below 8192 bytes, ten 16-bit entries (20-byte records) from there on; a table from a
// FAT32 drive, which no size tells apart, holds five 32-bit entries a record (20 bytes).
// Pure arithmetic on bytes; the file and the screen are the table view's business.

#include <array>
#include <cstdint>
#include <span>

#include "storage/fat_codec.h"

namespace meldon {

// The most entries a record holds (12- and 16-bit tables); a 32-bit record holds five, so that
// a row of 28-bit values stays legible.
inline constexpr std::int32_t entriesPerRecord = 10;
inline constexpr std::int32_t fat32EntriesPerRecord = 5;
inline constexpr std::int32_t fat12RecordLength = 15;
inline constexpr std::int32_t fat16RecordLength = 20;
inline constexpr std::int32_t fat32RecordLength = 20;
inline constexpr std::int32_t longestRecord = 20;
// A FAT12 table is never this long, so a file of this size or more holds 16-bit entries.
inline constexpr std::int32_t fat16MinimumFileSize = 8192;

using RowValues = std::array<std::int32_t, entriesPerRecord>;

// Entry colours of the grid.
inline constexpr std::int32_t reservedEntryColour = 0x28;
inline constexpr std::int32_t freeEntryColour = 0x57;
inline constexpr std::int32_t badEntryColour = 0x67;
inline constexpr std::int32_t endOfChainColour = 0x4F;
inline constexpr std::int32_t chainEntryColour = 0x47;

// The record structure of one backup file, fixed by its size and the entry width.
class TableLayout {
 public:
  // The width by the size: 12 bits below 8192 bytes, else 16.
  explicit constexpr TableLayout(std::int32_t fileSize)
      : TableLayout(fileSize, fileSize >= fat16MinimumFileSize ? platform::FatWidth::Fat16
                                                               : platform::FatWidth::Fat12) {}
  constexpr TableLayout(std::int32_t fileSize, platform::FatWidth width)
      : fileSize_(fileSize < 0 ? 0 : fileSize),
        width_(width),
        recordLength_(width == platform::FatWidth::Fat32   ? fat32RecordLength
                      : width == platform::FatWidth::Fat16 ? fat16RecordLength
                                                           : fat12RecordLength),
        recordCapacity_(width == platform::FatWidth::Fat32 ? fat32EntriesPerRecord
                                                           : entriesPerRecord) {}

  constexpr std::int32_t fileSize() const { return fileSize_; }
  constexpr platform::FatWidth width() const { return width_; }
  constexpr std::int32_t recordLength() const { return recordLength_; }
  // Entries of a full record.
  constexpr std::int32_t recordCapacity() const { return recordCapacity_; }
  constexpr bool sixteenBit() const { return width_ == platform::FatWidth::Fat16; }
  // A record starts on a whole entry (12-bit records hold an even number), so entry i of a
  // record packs as entry i of the table would: the codec works on a record's bytes as on a
  // table of its own.
  constexpr platform::FatCodec codec() const { return platform::FatCodec(width_); }
  // The number of the first entry of record r.
  constexpr std::int64_t firstEntry(std::int32_t record) const {
    return static_cast<std::int64_t>(record - 1) * recordCapacity_;
  }
  // Largest value an entry can hold.
  constexpr std::int32_t maximumValue() const { return static_cast<std::int32_t>(codec().maxValue()); }
  constexpr std::int32_t recordCount() const {
    return (fileSize_ + recordLength_ - 1) / recordLength_;
  }
  constexpr bool hasRecord(std::int32_t record) const {
    return record >= 1 && record <= recordCount();
  }
  constexpr std::int64_t recordOffset(std::int32_t record) const {
    return static_cast<std::int64_t>(record - 1) * recordLength_;
  }
  // Bytes of record r: recordLength, less for a short last record, 0 outside the file.
  constexpr std::int32_t recordBytes(std::int32_t record) const {
    if (!hasRecord(record)) return 0;
    std::int64_t rest = fileSize_ - recordOffset(record);
    return rest < recordLength_ ? static_cast<std::int32_t>(rest) : recordLength_;
  }
  // Entries wholly inside record r (a short last record may end in the middle of one).
  constexpr std::int32_t recordEntries(std::int32_t record) const {
    return entriesIn(recordBytes(record));
  }
  constexpr std::int32_t entriesIn(std::int32_t bytes) const {
    if (bytes <= 0) return 0;
    std::uint64_t n = codec().entriesIn(static_cast<std::size_t>(bytes));
    return n > static_cast<std::uint64_t>(recordCapacity_) ? recordCapacity_
                                                           : static_cast<std::int32_t>(n);
  }

 private:
  std::int32_t fileSize_;
  platform::FatWidth width_;
  std::int32_t recordLength_;
  std::int32_t recordCapacity_;
};

// Unpacks the entries of one record's bytes as the FAT stores them (28 bits of a 32-bit entry);
// returns their count. Values past the count are set to 0.
std::int32_t unpackRecord(const TableLayout& layout, std::span<const std::uint8_t> bytes,
                          RowValues& values);

// Packs the first count values back into the record's bytes, leaving every bit that belongs to
// no entry value (the tail of a short record, the top four bits of a 32-bit entry) as it was.
// Values are stored modulo the entry width; callers check the range first.
void packRecord(const TableLayout& layout, const RowValues& values, std::int32_t count,
                std::span<std::uint8_t> bytes);

// The grid colour of value at entry position (1..10) of record (1-based), in a table of layout;
// the form with the file size takes the width by the size.
void entryColour(std::int32_t value, std::int32_t record, std::int32_t entryPosition,
                 std::int32_t& attribute, const TableLayout& layout);
void entryColour(std::int32_t value, std::int32_t record, std::int32_t entryPosition,
                 std::int32_t& attribute, std::int32_t tableFileSize);

}  // namespace meldon
