#pragma once
// The saved FAT as MELDON sees it: a file of fixed-length records of ten entries each, 12-bit
// entries (15-byte records) below 8192 bytes, 16-bit entries (20-byte records) from there on.
// Pure arithmetic on bytes; the file and the screen are the table view's business.

#include <array>
#include <cstdint>
#include <span>

#include "platform/fat_codec.h"

namespace meldon {

inline constexpr std::int32_t entriesPerRecord = 10;
inline constexpr std::int32_t fat12RecordLength = 15;
inline constexpr std::int32_t fat16RecordLength = 20;
// A FAT12 table is never this long, so a file of this size or more holds 16-bit entries.
inline constexpr std::int32_t fat16MinimumFileSize = 8192;

using RowValues = std::array<std::int32_t, entriesPerRecord>;

// Entry colours of the grid.
inline constexpr std::int32_t reservedEntryColour = 0x28;
inline constexpr std::int32_t freeEntryColour = 0x57;
inline constexpr std::int32_t badEntryColour = 0x67;
inline constexpr std::int32_t endOfChainColour = 0x4F;
inline constexpr std::int32_t chainEntryColour = 0x47;

// The record structure of one backup file, fixed by its size.
class TableLayout {
 public:
  explicit constexpr TableLayout(std::int32_t fileSize)
      : fileSize_(fileSize < 0 ? 0 : fileSize),
        recordLength_(fileSize_ >= fat16MinimumFileSize ? fat16RecordLength : fat12RecordLength) {}

  constexpr std::int32_t fileSize() const { return fileSize_; }
  constexpr std::int32_t recordLength() const { return recordLength_; }
  constexpr bool sixteenBit() const { return recordLength_ == fat16RecordLength; }
  // A record holds an even number of entries, so entry i of a record packs as entry i of the
  // table would: the codec works on a record's bytes as on a table of its own.
  constexpr platform::FatCodec codec() const {
    return platform::FatCodec(sixteenBit() ? platform::FatWidth::Fat16 : platform::FatWidth::Fat12);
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
    return n > entriesPerRecord ? entriesPerRecord : static_cast<std::int32_t>(n);
  }

 private:
  std::int32_t fileSize_;
  std::int32_t recordLength_;
};

// Unpacks the entries of one record's bytes as the FAT stores them; returns their count. Values
// past the count are set to 0.
std::int32_t unpackRecord(const TableLayout& layout, std::span<const std::uint8_t> bytes,
                          RowValues& values);

// Packs the first count values back into the record's bytes, leaving every bit that belongs to
// no whole entry (the tail of a short record) as it was. Values are stored modulo the entry width;
// callers check the range first.
void packRecord(const TableLayout& layout, const RowValues& values, std::int32_t count,
                std::span<std::uint8_t> bytes);

// The grid colour of value at entry position (1..10) of record (1-based).
void entryColour(std::int32_t value, std::int32_t record, std::int32_t entryPosition,
                 std::int32_t& attribute, std::int32_t tableFileSize);

}  // namespace meldon
