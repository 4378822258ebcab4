#pragma once
// The table view: the open backup file as a grid of one record a row (ten entries, five of a
// 32-bit table), coloured by meaning, with a cursor, paging, and the correction of single
// entries written straight back into the file.

#include <cstdint>
#include <optional>

#include "meldon/backup_table.h"
#include "meldon/meldon.h"

namespace meldon {

// Screen rows of the grid.
inline constexpr std::int32_t firstTableRow = 4;
inline constexpr std::int32_t lastTableRow = 22;
inline constexpr std::int32_t tableRows = lastTableRow - firstTableRow + 1;


// Result of readTableRow for a record that lies outside the file.
inline constexpr std::int32_t recordMissing = -1;

// Where a grid row puts its parts: the first entry's number right-aligned in labelWidth columns
// from column 3, "=>", the fields, "<==>", the last entry's number left-aligned.
struct GridColumns {
  std::int32_t fieldWidth;
  std::int32_t labelWidth;
  std::int32_t arrowColumn;
  std::int32_t firstFieldColumn;
  std::int32_t fieldStep;
  std::int32_t closeColumn;
  std::int32_t lastLabelColumn;

  static GridColumns of(const TableLayout& layout);
  // The first column of entry position j (1-based).
  constexpr std::int32_t fieldColumn(std::int32_t j) const {
    return firstFieldColumn + fieldStep * (j - 1);
  }
};

class TableView {
 public:
  // Works on program.tableHandle, program.tableFileSize and the drive position of program.
  explicit TableView(Meldon& program);

  // The first page and the edit loop, until a key leaves the view.
  TableExit run();

  // Reads record; with screenRow 0 only tests that it can be read. Otherwise unpacks it into
  // values and entryCount and, with draw 1, draws the whole screen row. Result 0, the file's
  // error code, or recordMissing.
  std::int32_t readTableRow(const std::int32_t& record, const std::int32_t& screenRow,
                            RowValues& values, const std::int32_t& draw,
                            const std::int32_t& tableFileSize, std::int32_t& entryCount);
  // Packs values into the record's bytes and writes the record, its own length for a short last
  // record. Result 0 or the file's error code (a short write counts as a write fault).
  std::int32_t writeTableRow(const std::int32_t& record, const RowValues& values,
                             const std::int32_t& tableFileSize);

  // The view's state, for tests.
  std::int32_t currentRecord = 1;
  std::int32_t cursorRow = firstTableRow;
  std::int32_t cursorEntry = 3;
  std::int32_t fieldColumn = 24;
  RowValues rowValues{};
  std::int32_t rowEntryCount = 0;
  std::int32_t rowModified = 0;

 private:
  std::int32_t readRecordBytes(std::int32_t record, std::span<std::uint8_t> bytes);
  void drawRow(std::int32_t record, std::int32_t screenRow, const RowValues& values,
               std::int32_t count);
  void drawEntry(std::int32_t value, std::int32_t entry);
  bool recordExists(std::int32_t record);
  // One step of cursor down / up; false (nothing moved) at the end of the table.
  bool stepDown();
  bool stepUp();
  // Clears the grid and draws records from first on rows 4 onward, as many as there are.
  void drawPage(std::int32_t first, std::int32_t rows);
  void writeBack();
  // Edits the entry under the cursor as a grid cell: a digit starts a new value, Backspace
  // edits the one shown, Escape after a change brings the old value back. Ends on a key that
  // commits or leaves (Return, Tab, Shift-Tab, the cursor keys, Home, End, F3-F5, Escape when
  // nothing was changed) with its end-key bit, and 0 after Ctrl-C (the program's exit has been
  // called). value is the entry's value, changed or not.
  std::int32_t editEntry(std::int64_t& value, std::int32_t attribute);
  // Row 2 tells the allowed range until the next key; what it said before comes back then.
  void sayAllowedRange();
  void restoreMessageLine();

  Meldon& program_;
  TableLayout layout_;
  GridColumns columns_;
  std::int32_t lastRecord_;  // the last record holding at least one whole entry
  std::optional<FixedText<78>> hiddenMessage_;  // row 2 while the range is told there
};

}  // namespace meldon
