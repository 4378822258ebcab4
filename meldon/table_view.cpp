// The backup table view: drawing the grid, moving over it, and writing corrected rows back.

#include "meldon/table_view.h"

#include <algorithm>
#include <array>

#include "storage/file_services.h"
#include "storage/transaction.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"

namespace meldon {

namespace {

using platform::operator""_cp;
using platform::operator""_msg;
namespace endkey = textscreen::endkey;

// Shows the records of the open backup file as a scrolling grid and lets the user correct one
// entry at a time. The run loop loads the row under the cursor into rowValues, has editEntry read
// keys until one leaves the cell, checks the typed value and then moves. Corrections collect in
// rowValues, marked by rowModified, until the cursor leaves the row; writeBack must run before any
// step, because a step may load another row over them. Record numbers and entry positions count
// from 1, file offsets from 0.
constexpr std::int32_t pageSteps = 18;
constexpr std::int32_t labelAttribute = frameAttribute;
constexpr std::size_t widestLabel = 9;

// Keys of the grid's cells.
namespace scan {
inline constexpr std::int32_t ShiftTab = 0x0F, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, Home = 0x47,
                              Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D, End = 0x4F,
                              Down = 0x50, PgDn = 0x51;
}  // namespace scan
constexpr std::int32_t escapeCharacter = 0x1B, backspaceCharacter = 0x08, tabCharacter = 0x09;

// The end-key bit of a key that leaves a cell, or 0.
std::int32_t endKeyOf(std::int32_t kind, std::int32_t code) {
  if (kind == textscreen::kind::Return) return endkey::Return;
  if (kind == textscreen::kind::Control && code == tabCharacter) return endkey::Tab;
  if (kind == textscreen::kind::FunctionKey) {
    if (code == scan::F3) return endkey::F(3);
    if (code == scan::F4) return endkey::F(4);
    if (code == scan::F5) return endkey::F(5);
    return 0;
  }
  if (kind != textscreen::kind::CursorKey) return 0;
  switch (code) {
    // Right and Left leave the cell at once, since the cursor of a cell stays on its first column
    // and has nowhere to move inside it.
    case scan::Right: return endkey::RightAtEnd;
    case scan::Left: return endkey::LeftAtStart;
    case scan::ShiftTab: return endkey::ShiftTab;
    case scan::Up: return endkey::Up;
    case scan::Down: return endkey::Down;
    case scan::PgUp: return endkey::PgUp;
    case scan::PgDn: return endkey::PgDn;
    case scan::Home: return endkey::Home;
    case scan::End: return endkey::End;
    default: return 0;
  }
}

}  // namespace

// The FAT32 row just fits the frame: 9-wide fields starting at columns 16, 26, 36, 46 and 56 end
// at 64, the closing mark takes 66 to 69, and a 9-digit number from 70 ends at 78.
GridColumns GridColumns::of(const TableLayout& layout) {
  // Ten fields of 5 for 12- and 16-bit values; five of 9 for 28-bit ones (at most 268,435,455),
  // whose entry numbers need 9 digits too.
  if (layout.width() == platform::FatWidth::Fat32) return {9, 9, 13, 16, 10, 66, 70};
  return {5, 5, 9, 12, 6, 72, 76};
}

// The file's size and width must be known before the view is built, as the layout is taken here
// once. The columns and the last record are computed from layout_, so it must stay declared ahead
// of them. A 12-bit file of 31 bytes has three records, but the third holds one byte and no whole
// entry, so lastRecord_ becomes 2.
TableView::TableView(Meldon& program)
    : program_(program),
      layout_(program.tableLayout()),
      columns_(GridColumns::of(layout_)),
      lastRecord_(layout_.recordCount()) {
  // A last record too short for one whole entry has nothing to show or correct.
  if (lastRecord_ > 0 && layout_.recordEntries(lastRecord_) == 0) --lastRecord_;
}

// The length of bytes says how much is read, so callers size it with recordBytes; a full-length
// request on a short last record would end as a read fault.
std::int32_t TableView::readRecordBytes(std::int32_t record, std::span<std::uint8_t> bytes) {
  platform::FileServices& files = program_.os.files();
  const auto position = files.seek(program_.tableHandle,
                                   static_cast<std::int32_t>(layout_.recordOffset(record)),
                                   platform::SeekOrigin::Start);
  if (!position.ok()) return static_cast<std::int32_t>(position.error);
  const auto read = files.read(program_.tableHandle, bytes);
  if (!read.ok()) return static_cast<std::int32_t>(read.error);
  if (read.value != bytes.size()) return static_cast<std::int32_t>(platform::DosError::ReadFault);
  return 0;
}

// Screen row 0 only tests that the record can be read and leaves values and entryCount untouched.
// A real row with draw other than 1 loads the values without painting them, as the run loop does.
std::int32_t TableView::readTableRow(const std::int32_t& record, const std::int32_t& screenRow,
                                     RowValues& values, const std::int32_t& draw,
                                     const std::int32_t& tableFileSize,
                                     std::int32_t& entryCount) {
  // The width comes from the view, since the size alone would take a FAT32 table for a 12- or
  // 16-bit one.
  const TableLayout layout(tableFileSize, layout_.width());
  // The limit is lastRecord_, not the layout's own count, so that a trailing record without a
  // whole entry stays out of reach.
  if (record < 1 || record > lastRecord_) return recordMissing;
  std::array<std::uint8_t, longestRecord> bytes{};
  const auto own = std::span(bytes).first(static_cast<std::size_t>(layout.recordBytes(record)));
  if (const std::int32_t status = readRecordBytes(record, own); status != 0) return status;
  if (screenRow == 0) return 0;
  entryCount = unpackRecord(layout, own, values);
  if (draw == 1) drawRow(record, screenRow, values, entryCount);
  return 0;
}

std::int32_t TableView::writeTableRow(const std::int32_t& record, const RowValues& values,
                                      const std::int32_t& tableFileSize) {
  const TableLayout layout(tableFileSize, layout_.width());
  if (!layout.hasRecord(record)) return recordMissing;
  std::array<std::uint8_t, longestRecord> bytes{};
  const auto own = std::span(bytes).first(static_cast<std::size_t>(layout.recordBytes(record)));
  // Bits that hold no value (the top four of a 32-bit entry, the part of an entry a short record
  // ends in) are kept as the file holds them.
  const std::int32_t count = layout.recordEntries(record);
  const auto size = static_cast<std::int32_t>(own.size());
  // The old bytes are read only when the entries do not fill the record. Ten 12-bit entries fill
  // 15 bytes (30 = 30), but a short record of 4 bytes holds two entries in 3 bytes (8 against 6),
  // and its last byte must survive.
  const bool keptBits = layout.width() == platform::FatWidth::Fat32 ||
                        (layout.sixteenBit() ? size != 2 * count : 2 * size != 3 * count);
  if (keptBits) {
    if (const std::int32_t status = readRecordBytes(record, own); status != 0) return status;
  }
  packRecord(layout, values, count, own);

  platform::FileServices& files = program_.os.files();
  // The record reaches the backup file whole or not at all.
  platform::Transaction transaction(program_.os.drives());
  // Reading the old bytes has moved the file position, so the write needs a seek of its own.
  const auto position = files.seek(program_.tableHandle,
                                   static_cast<std::int32_t>(layout.recordOffset(record)),
                                   platform::SeekOrigin::Start);
  if (!position.ok()) return static_cast<std::int32_t>(position.error);
  const auto written = files.write(program_.tableHandle, own);
  if (!written.ok()) return static_cast<std::int32_t>(written.error);
  // The length is compared first, so a short write returns without committing.
  if (written.value != own.size() || !transaction.commit())
    return static_cast<std::int32_t>(platform::DosError::WriteFault);
  return 0;
}

// Paints only the first count fields and does not blank the others, so the screen row has to be
// cleared beforehand.
void TableView::drawRow(std::int32_t record, std::int32_t screenRow, const RowValues& values,
                        std::int32_t count) {
  textscreen::TextScreen& screen = program_.screen;
  const GridColumns& c = columns_;
  const auto firstEntry = static_cast<std::int32_t>(layout_.firstEntry(record));
  std::int32_t width = c.labelWidth;
  screen.writeSignedNumberAt(firstEntry, width, screenRow, 3, labelAttribute);
  screen.writeTextAt("=>"_cp, 2, screenRow, c.arrowColumn, labelAttribute);
  for (std::int32_t j = 1; j <= count; ++j) {
    std::int32_t attribute = 0;
    entryColour(values[static_cast<std::size_t>(j - 1)], record, j, attribute, layout_);
    width = c.fieldWidth;
    screen.writeSignedNumberAt(values[static_cast<std::size_t>(j - 1)], width, screenRow,
                               c.fieldColumn(j), attribute);
  }
  screen.writeTextAt("<==>"_cp, 4, screenRow, c.closeColumn, labelAttribute);
  // The last entry's number starts right after "<==>", left-aligned.
  std::array<std::uint8_t, widestLabel> label;
  const auto own = std::span(label).first(static_cast<std::size_t>(c.labelWidth));
  std::int32_t status = 0;
  // Record 3 of a 12-bit table starts at entry 20, so its closing number is 20 + 10 - 1 = 29.
  textscreen::formatInteger(firstEntry + layout_.recordCapacity() - 1, own, c.labelWidth,
                            status);
  std::size_t first = 0;
  while (first + 1 < own.size() && own[first] == ' ') ++first;
  const auto digits = own.subspan(first);
  screen.writeTextAt(digits, static_cast<std::int32_t>(digits.size()), screenRow,
                     c.lastLabelColumn, labelAttribute);
}

// Takes row and record from the cursor, so it must be called before either of them moves.
void TableView::drawEntry(std::int32_t value, std::int32_t entry) {
  std::int32_t attribute = 0;
  entryColour(value, currentRecord, entry, attribute, layout_);
  std::int32_t width = columns_.fieldWidth;
  program_.screen.writeSignedNumberAt(value, width, cursorRow, columns_.fieldColumn(entry),
                                      attribute);
}

// Reads the record instead of just comparing numbers, so one that is in range but unreadable also
// counts as missing and stepDown leaves the cursor where it was.
bool TableView::recordExists(std::int32_t record) {
  RowValues probe{};
  std::int32_t count = 0;
  return readTableRow(record, 0, probe, 0, layout_.fileSize(), count) == 0;
}

// Inside the window only the cursor moves, and the run loop loads the row afterwards. On the last
// screen row the grid scrolls instead, cursorRow stays, and the new row is read into rowValues and
// drawn there.
bool TableView::stepDown() {
  if (!recordExists(currentRecord + 1)) return false;
  ++currentRecord;
  if (cursorRow < lastTableRow) {
    ++cursorRow;
  } else {
    program_.screen.scrollWindow(0, 1, firstTableRow, 2, lastTableRow, 79, frameAttribute);
    readTableRow(currentRecord, cursorRow, rowValues, 1, layout_.fileSize(), rowEntryCount);
  }
  return true;
}

// Mirrors stepDown at the upper edge but does not probe the record first; the run loop's load
// finds out whether it can be read.
bool TableView::stepUp() {
  if (currentRecord <= 1) return false;
  --currentRecord;
  if (cursorRow > firstTableRow) {
    --cursorRow;
  } else {
    program_.screen.scrollWindow(1, 1, firstTableRow, 2, lastTableRow, 79, frameAttribute);
    readTableRow(currentRecord, cursorRow, rowValues, 1, layout_.fileSize(), rowEntryCount);
  }
  return true;
}

// Works on values of its own, so rowValues and the cursor stay as they are; the caller sets
// currentRecord and cursorRow.
void TableView::drawPage(std::int32_t first, std::int32_t rows) {
  program_.screen.fillBox(tableRows, 78, firstTableRow, 2, ' ', frameAttribute, 0);
  RowValues values{};
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < rows && first + i <= lastRecord_; ++i)
    readTableRow(first + i, firstTableRow + i, values, 1, layout_.fileSize(), count);
}

void TableView::writeBack() {
  if (rowModified != 1) return;
  // Cleared before the write, so a correction that fails is reported once and not tried again at
  // the next move.
  rowModified = 0;
  if (writeTableRow(currentRecord, rowValues, layout_.fileSize()) == 0) return;
  // The correction did not reach the file: say so, and show the row as the file holds it.
  Meldon& p = program_;
  const std::string failed =
      p.screen.messages().line("                Fehler beim Schreiben in der Datei "_msg);
  const auto name = p.fileNameText();
  FixedText<78> line;
  std::copy(failed.begin(), failed.end(), line.bytes.begin());
  std::copy_n(name.begin(), std::min(name.size(), line.size() - failed.size()),
              line.bytes.begin() + failed.size());
  p.showMessage(line);
  p.errorTone();
  readTableRow(currentRecord, cursorRow, rowValues, 1, layout_.fileSize(), rowEntryCount);
}

// Returns the end key that left the cell, or 0 after Ctrl-C. The value changes only when such a
// key arrives with digits typed; range and reserved entries are the caller's check.
std::int32_t TableView::editEntry(std::int64_t& value, std::int32_t attribute) {
  textscreen::TextScreen& screen = program_.screen;
  const std::int64_t oldValue = value;
  const auto width = static_cast<std::size_t>(columns_.fieldWidth);
  std::string digits;
  bool edited = false;
  std::int32_t reverse = attribute;
  screen.adaptAttribute(reverse);
  // Swaps foreground and background colour and leaves the intensity and blink bits in place: 0x47
  // becomes 0x74.
  reverse = ((reverse & 0x07) << 4) | ((reverse >> 4) & 0x07) | (reverse & 0x88);
  const auto show = [&] {
    std::string shown = edited ? digits : std::to_string(value);
    // The text must be no longer than the field before it is padded, because the unsigned
    // subtraction below would wrap.
    if (shown.size() > width) shown = std::string(width, '#');
    shown.insert(0, width - shown.size(), ' ');
    screen.writeTextAt(platform::bytesOf(shown), columns_.fieldWidth, cursorRow, fieldColumn,
                       edited ? reverse : attribute);
    screen.video().setCursor(static_cast<std::uint8_t>(cursorRow),
                             static_cast<std::uint8_t>(fieldColumn));
  };
  // The cursor shows only while a cell is edited, as in every field of the toolkit.
  screen.video().setCursorVisible(true);
  // The destructor hides the cursor on each way out of the loop.
  struct HideCursor {
    platform::VideoMemory& video;
    ~HideCursor() { video.setCursorVisible(false); }
  } hide{screen.video()};
  show();
  for (;;) {
    std::int32_t code = 0;
    std::int32_t kind = textscreen::kind::Capital;  // wait
    screen.readKey(code, kind);
    // The range message lasts until the next key, whatever that key is.
    restoreMessageLine();
    if (kind == textscreen::kind::CtrlC) {
      program_.os.exitProgram(1);
      return 0;  // only a test's exit returns
    }
    if (kind == textscreen::kind::Digit && code >= '0' && code <= '9') {
      // The first digit replaces the whole value: typing 1 on 4095 gives 1, not 40951.
      if (!edited) digits.clear();
      edited = true;
      // The field width caps the text at 9 digits, which keeps the later conversion from
      // overflowing.
      if (digits.size() < width) digits += static_cast<char>(code);
      else program_.errorTone();
    } else if (kind == textscreen::kind::Control && code == backspaceCharacter) {
      // Backspace starts from the present value, so on 4095 it leaves 409.
      if (!edited) digits = std::to_string(value);
      edited = true;
      if (!digits.empty()) digits.pop_back();
    } else if (kind == textscreen::kind::Control && code == escapeCharacter) {
      // Escape leaves the view only from an unchanged cell; in a changed one it drops the digits
      // and editing goes on.
      if (!edited) return endkey::Escape;
      edited = false;
      value = oldValue;
    } else if (const std::int32_t end = endKeyOf(kind, code); end != 0) {
      // An emptied cell keeps its value: no digit was given for a new one.
      if (edited && !digits.empty()) value = std::stoll(digits);
      return end;
    } else if (kind == textscreen::kind::Capital || kind == textscreen::kind::Small ||
               kind == textscreen::kind::Digit || kind == textscreen::kind::OtherCharacter) {
      program_.errorTone();  // only digits make a value
    }
    show();
  }
}

void TableView::sayAllowedRange() {
  FixedText<78> shown;
  for (std::size_t i = 0; i < shown.size(); ++i)
    shown[i] = program_.screen.video().character(2, static_cast<int>(i) + 2);
  // A text already saved is kept, so the range message cannot become the text to be restored.
  if (!hiddenMessage_) hiddenMessage_ = shown;
  const std::string range = program_.screen.messages().line(
      "Erlaubt: 0 bis %1; die Einträge 0 und 1 sind nicht änderbar!"_msg,
      {std::to_string(layout_.maximumValue())});
  FixedText<78> line;
  const auto n = std::min(range.size(), line.size());
  // Half of the unused width goes in front: a text of 60 characters starts after 9 blanks.
  std::copy_n(range.begin(), n, line.bytes.begin() + static_cast<std::ptrdiff_t>((line.size() - n) / 2));
  program_.showMessage(line);
}

void TableView::restoreMessageLine() {
  if (!hiddenMessage_) return;
  program_.showMessage(*hiddenMessage_);
  // Forgetting the text makes the restore happen once, so a later message such as a write failure
  // is not painted over.
  hiddenMessage_.reset();
}

TableExit TableView::run() {
  Meldon& p = program_;

  // The first page.
  if (lastRecord_ < 1) return TableExit::ReadFailed;
  {
    RowValues values{};
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < tableRows && 1 + i <= lastRecord_; ++i)
      if (readTableRow(1 + i, firstTableRow + i, values, 1, layout_.fileSize(), count) != 0)
        return TableExit::ReadFailed;
  }
  currentRecord = 1;
  cursorRow = firstTableRow;
  // Entries 1 and 2 of the first record are the reserved ones, so the cursor starts on the first
  // that can be changed.
  cursorEntry = 3;
  fieldColumn = columns_.fieldColumn(cursorEntry);
  rowModified = 0;
  // Record numbers start at 1, so 0 forces a load on the first pass.
  std::int32_t loadedRecord = 0;

  for (;;) {
    if (currentRecord != loadedRecord) {
      // Values that did not come from the file must never be written into it: a record that
      // cannot be read ends the view as a failing first page does (the last row is written).
      if (readTableRow(currentRecord, cursorRow, rowValues, 0, layout_.fileSize(),
                       rowEntryCount) != 0)
        return TableExit::ReadFailed;
      loadedRecord = currentRecord;
    }
    // Coming from a full row at entry 8 to a last record of three entries puts the cursor on entry
    // 3.
    if (cursorEntry > rowEntryCount) cursorEntry = rowEntryCount;
    if (cursorEntry < 1) cursorEntry = 1;
    fieldColumn = columns_.fieldColumn(cursorEntry);

    auto& value = rowValues[static_cast<std::size_t>(cursorEntry - 1)];
    const std::int32_t oldValue = value;
    std::int32_t oldAttribute = 0;
    entryColour(oldValue, currentRecord, cursorEntry, oldAttribute, layout_);
    std::int64_t typed = oldValue;
    const std::int32_t keys = editEntry(typed, oldAttribute);
    if (keys == 0) return TableExit::Aborted;  // Ctrl-C: the program's exit has been called
    // Meldon::run reads this key when the next drive's table does not open: after F3 the search
    // goes on backwards, otherwise forwards.
    p.lastEndKey = keys;

    // A value that no FAT entry can hold is refused, and so are changes of the two reserved
    // entries: the cursor stays, the old value is back, and the message line tells the range.
    const bool reserved = currentRecord == 1 && cursorEntry <= 2;
    // Leaving a reserved entry unchanged, or retyping its value, is allowed. On a refusal the
    // key's own action is dropped too; in a 12-bit table 4096 is refused, as 4095 is the maximum.
    if ((reserved && typed != oldValue) || typed > layout_.maximumValue()) {
      p.errorTone();
      drawEntry(value, cursorEntry);
      sayAllowedRange();
      continue;
    }
    value = static_cast<std::int32_t>(typed);
    if (value != oldValue) rowModified = 1;
    drawEntry(value, cursorEntry);

    const bool next = keys == endkey::Return || keys == endkey::RightAtEnd || keys == endkey::Tab;
    const bool previous = keys == endkey::LeftAtStart || keys == endkey::ShiftTab;
    // Moves inside the row write nothing; the corrections wait in rowValues.
    if (next && cursorEntry < rowEntryCount) {
      ++cursorEntry;
      continue;
    }
    if (previous && cursorEntry > 1) {
      --cursorEntry;
      continue;
    }
    // Drive change, file choice and Escape pass here as well, so the row is written while the file
    // is still open.
    writeBack();

    if (next) {
      if (stepDown())
        cursorEntry = 1;
      else
        p.errorTone();
    } else if (previous) {
      // Going back past the first entry lands on the last one of the row above.
      if (stepUp())
        cursorEntry = layout_.recordCapacity();
      else
        p.errorTone();
    } else if (keys == endkey::Down) {
      if (!stepDown()) p.errorTone();
    } else if (keys == endkey::Up) {
      if (!stepUp()) p.errorTone();
    } else if (keys == endkey::PgDn) {
      // Only a failing first step sounds the tone; up to 17 more follow, 18 in all, and they stop
      // quietly at the last record.
      if (!stepDown()) {
        p.errorTone();
      } else {
        for (std::int32_t i = 1; i < pageSteps && stepDown(); ++i) {
        }
      }
    } else if (keys == endkey::PgUp) {
      if (currentRecord == 1) {
        p.errorTone();
      } else {
        // From record 10 this makes nine steps and stops at record 1.
        for (std::int32_t i = 0; i < pageSteps && stepUp(); ++i) {
        }
      }
    } else if (keys == endkey::Home) {
      drawPage(1, tableRows);
      currentRecord = 1;
      cursorRow = firstTableRow;
    } else if (keys == endkey::End) {
      // The last record appears alone in the top row, and stepping up from there scrolls earlier
      // ones in above it.
      drawPage(lastRecord_, 1);
      currentRecord = lastRecord_;
      cursorRow = firstTableRow;
    } else if (keys == endkey::F(3)) {
      // The view stops at either end of the drive list, while the search in Meldon::run wraps
      // around.
      if (p.searchDriveIndex <= 1) {
        p.errorTone();
      } else {
        // The index moves before returning, because Meldon::run starts its search on whatever
        // drive it names.
        --p.searchDriveIndex;
        return TableExit::PreviousDrive;
      }
    } else if (keys == endkey::F(4)) {
      if (p.searchDriveIndex >= p.driveCount) {
        p.errorTone();
      } else {
        ++p.searchDriveIndex;
        return TableExit::NextDrive;
      }
    } else if (keys == endkey::F(5)) {
      return TableExit::ChooseFile;
    } else if (keys == endkey::Escape) {
      return TableExit::End;
    }
  }
}

}  // namespace meldon
