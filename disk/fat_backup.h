#pragma once
// The FAT backup file TRAMBIN<d>.FAT: the raw bytes of FAT copy 1, kept in the root of the drive
// it describes. An armed save is written while the next open loads the FAT; a restore writes the
// saved table back into every FAT copy.

#include <cstdint>
#include <span>

namespace disk {

class DiskAccess;

// The DriveContext fields of the backup save.
struct FatBackupFields {
  // "C:/TRAMBINC.FAT" and a NUL; both letters are rewritten by every drive selection.
  std::uint8_t backupFileName[16] = {'C', ':', '/', 'T', 'R', 'A', 'M', 'B',
                                     'I', 'N', 'C', '.', 'F', 'A', 'T', 0};
  std::int32_t backupHandle = 0;  // open file while a save runs; 0 when none
  bool saveArmed = false;         // the next FAT load also writes the file
};

// Positions of the drive letter in backupFileName.
inline constexpr int backupNameLetterAt1 = 0;
inline constexpr int backupNameLetterAt2 = 10;

// Public operations (DiskAccess forwards to these).
void armFatBackup(DiskAccess& disk, const std::uint8_t& letter, std::int32_t& status);
void restoreFatFromBackup(DiskAccess& disk, const std::uint8_t& letter, std::int32_t& status);

// The steps of the FAT load that concern the file; called only while saveArmed is set.
void beginBackupSave(DiskAccess& disk);                                      // before any FAT read
void appendBackupPart(DiskAccess& disk, std::span<const std::uint8_t> part);  // after each part
void finishBackupSave(DiskAccess& disk);                                     // end of the load

}  // namespace disk
