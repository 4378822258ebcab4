/*
 * Converts a record of table entries between its packed bytes and an array of values, and chooses
 * the colour in which an entry is shown. The layout supplies the codec and the number of entries
 * that fit, so unpacking and packing number the entries alike, from 0.
 */
#include "meldon/backup_table.h"

namespace meldon {

std::int32_t unpackRecord(const TableLayout& layout, std::span<const std::uint8_t> bytes,
                          RowValues& values) {
  // Cleared first, so places past the returned count hold 0 and nothing from an earlier record.
  values.fill(0);
  const platform::FatCodec codec = layout.codec();
  std::int32_t count = layout.entriesIn(static_cast<std::int32_t>(bytes.size()));
  for (std::int32_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>(codec.get(bytes, static_cast<std::uint32_t>(i)).value_or(0));
  return count;
}

void packRecord(const TableLayout& layout, const RowValues& values, std::int32_t count,
                std::span<std::uint8_t> bytes) {
  const platform::FatCodec codec = layout.codec();
  std::int32_t limit = layout.entriesIn(static_cast<std::int32_t>(bytes.size()));
  // A buffer too small for count entries takes the first ones that fit; a count of 0 or less
  // writes none.
  if (count > limit) count = limit;
  for (std::int32_t i = 0; i < count; ++i)
    codec.set(bytes, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(values[i]));
}

void entryColour(std::int32_t value, std::int32_t record, std::int32_t entryPosition,
                 std::int32_t& attribute, std::int32_t tableFileSize) {
  entryColour(value, record, entryPosition, attribute, TableLayout(tableFileSize));
}

void entryColour(std::int32_t value, std::int32_t record, std::int32_t entryPosition,
                 std::int32_t& attribute, const TableLayout& layout) {
  // Positions count from 1 here: the first two entries of a FAT stand for no cluster, so their
  // value is not looked at.
  if (record == 1 && (entryPosition == 1 || entryPosition == 2)) {
    attribute = reservedEntryColour;
    return;
  }
  // A value the entry cannot hold is no mark.
  if (value < 0 || value > layout.maximumValue()) {
    attribute = chainEntryColour;
    return;
  }
  // The range test above makes this cast harmless; without it -1 would arrive as 4294967295.
  switch (layout.codec().kind(static_cast<std::uint32_t>(value))) {
    case platform::FatEntryKind::Free: attribute = freeEntryColour; break;
    case platform::FatEntryKind::Reserved:
    case platform::FatEntryKind::Bad: attribute = badEntryColour; break;
    case platform::FatEntryKind::EndOfChain: attribute = endOfChainColour; break;
    case platform::FatEntryKind::Next: attribute = chainEntryColour; break;
  }
}

}  // namespace meldon
