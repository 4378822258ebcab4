#include "meldon/backup_table.h"

namespace meldon {

std::int32_t unpackRecord(const TableLayout& layout, std::span<const std::uint8_t> bytes,
                          RowValues& values) {
  values.fill(0);
  std::int32_t count = layout.entriesIn(static_cast<std::int32_t>(bytes.size()));
  for (std::int32_t i = 0; i < count; ++i) {
    if (layout.sixteenBit()) {
      values[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    } else {
      std::size_t pair = 3 * static_cast<std::size_t>(i / 2);
      if (i % 2 == 0)
        values[i] = bytes[pair] | ((bytes[pair + 1] & 0x0F) << 8);
      else
        values[i] = (bytes[pair + 1] >> 4) | (bytes[pair + 2] << 4);
    }
  }
  return count;
}

void packRecord(const TableLayout& layout, const RowValues& values, std::int32_t count,
                std::span<std::uint8_t> bytes) {
  std::int32_t limit = layout.entriesIn(static_cast<std::int32_t>(bytes.size()));
  if (count > limit) count = limit;
  for (std::int32_t i = 0; i < count; ++i) {
    auto v = static_cast<std::uint32_t>(values[i]);
    if (layout.sixteenBit()) {
      bytes[2 * i] = static_cast<std::uint8_t>(v);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      std::size_t pair = 3 * static_cast<std::size_t>(i / 2);
      if (i % 2 == 0) {
        bytes[pair] = static_cast<std::uint8_t>(v);
        bytes[pair + 1] = static_cast<std::uint8_t>((bytes[pair + 1] & 0xF0) | ((v >> 8) & 0x0F));
      } else {
        bytes[pair + 1] = static_cast<std::uint8_t>((bytes[pair + 1] & 0x0F) | ((v & 0x0F) << 4));
        bytes[pair + 2] = static_cast<std::uint8_t>(v >> 4);
      }
    }
  }
}

void entryColour(std::int32_t value, std::int32_t record, std::int32_t entryPosition,
                 std::int32_t& attribute, std::int32_t tableFileSize) {
  TableLayout layout(tableFileSize);
  // The marks of the 12-bit table are those of the 16-bit one without the top nibble.
  std::int32_t top = layout.sixteenBit() ? 0xFFF0 : 0xFF0;
  if (record == 1 && (entryPosition == 1 || entryPosition == 2))
    attribute = reservedEntryColour;
  else if (value == 0)
    attribute = freeEntryColour;
  else if (value >= top && value <= top + 7)
    attribute = badEntryColour;
  else if (value >= top + 8 && value <= top + 15)
    attribute = endOfChainColour;
  else
    attribute = chainEntryColour;
}

}  // namespace meldon
