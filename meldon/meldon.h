#pragma once
// MELDON, the viewer and corrector of FAT backup files: the program's record, its start-up and
// file choice. One Meldon object is the whole program; the toolkit and the system services are
// handed in. The table view (table_view.h) works on the same object.

#include <cstdint>
#include <span>

#include "meldon/backup_table.h"
#include "platform/cp437.h"

namespace platform { class FileServices; }
namespace textscreen { class TextScreen; class OsServices; }

namespace meldon {

using platform::FixedText;

// Every letter A to Z may be mapped, so the drive list holds all 26.
inline constexpr std::int32_t driveCapacity = 26;
inline constexpr std::int32_t fileNameLength = 40;

// Screen attributes shared by the start-up and the table view.
inline constexpr std::int32_t frameAttribute = 0x17;
inline constexpr std::int32_t messageAttribute = 0x5F;
inline constexpr std::int32_t keyLineAttribute = 0x47;
inline constexpr std::int32_t titleAttribute = 0x1E;
inline constexpr std::int32_t promptFieldAttribute = 0x7D;

// How the table view was left.
enum class TableExit {
  PreviousDrive,  // F3: searchDriveIndex was moved back
  NextDrive,      // F4: searchDriveIndex was moved on
  ChooseFile,     // F5
  End,            // Escape
  ReadFailed,     // a record could not be read (on the first page, or one moved to)
  Aborted,        // Ctrl-C in the number editor: the program is over
};

// Status results of clearFileAttributes.
namespace attributeStatus {
inline constexpr std::int32_t Done = 0;
inline constexpr std::int32_t CriticalError = -1;  // the drive, not the name, failed
inline constexpr std::int32_t NotFound = 7;
inline constexpr std::int32_t SetFailed = 9;
inline constexpr std::int32_t NameTooLong = 0x10;  // no NUL within the first 80 characters
}  // namespace attributeStatus

// Removes the attribute bits of mask (never the directory and volume-label bits) from the file
// named by name, which ends with a NUL within its first 80 characters. The status is one of
// attributeStatus; a drive failure never shows a prompt.
void clearFileAttributes(platform::FileServices& files, std::span<const std::uint8_t> name,
                         const std::int32_t& mask, std::int32_t& status);

class Meldon {
 public:
  Meldon(textscreen::TextScreen& screen, textscreen::OsServices& os);

  // Runs the program from the title screen to its end; returns the exit status: 0, or 1 when
  // Ctrl-C ended it from inside a line editor (the toolkit's exit hook has been called then).
  std::int32_t run();

  textscreen::TextScreen& screen;
  textscreen::OsServices& os;

  // The program's variables.
  FixedText<driveCapacity> driveLetters{};
  std::int32_t driveCount = 0;
  std::int32_t searchDriveIndex = 1;  // 1-based position in driveLetters
  std::int32_t attempts = 0;
  FixedText<fileNameLength> tableFileName{};  // ended by a NUL
  std::int32_t tableFileSize = 0;
  std::int32_t recordLength = 0;
  std::int32_t chosenByName = 0;
  std::int32_t lastEndKey = 0;
  std::int32_t tableHandle = 0;  // the open backup file; 0 when none
  // The drive holding the open file is FAT32: 32-bit entries, whatever the file's size.
  bool fat32Table = false;
  TableLayout tableLayout() const {
    return fat32Table ? TableLayout(tableFileSize, platform::FatWidth::Fat32)
                      : TableLayout(tableFileSize);
  }

  // Row 2 in the message attribute: text cut or blank-padded to 78 characters.
  void showMessage(std::span<const std::uint8_t> text);
  void errorTone();
  // The file name up to its NUL.
  std::span<const std::uint8_t> fileNameText() const;

 private:
  void titleScreen();
  // Lists the drives behind the title; false when Escape was pressed while the title showed.
  bool findDrives();
  // Unprotects, sizes and opens tableFileName; 0 when the file is open in tableHandle.
  std::int32_t openTableFile();
  // The entry width from the boot sector of the drive holding the open file; where that cannot
  // be read, the size decides and the message line says so.
  void learnTableWidth();
  void closeTableFile();
  // The name prompt; false when the program is to end (a blank name, Escape, Ctrl-C).
  bool promptForName();
  void endScreen();

  bool aborted_ = false;  // Ctrl-C in a line editor
};

}  // namespace meldon
