#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// The FAT backup file TRAMBIN<d>.FAT: the raw bytes of FAT copy 1, without header, kept in the
// root of the drive it describes and reached through the DOS file services inside that volume.
//
//   armFatBackup(letter, status)          Closed: the next openDriveAndScanTree also writes the
//                                         backup file of the drive it opens. status 0 when the
//                                         drive's boot sector was read, else -1 (armed anyway).
//   restoreFatFromBackup(letter, status)  Closed: reads the drive's backup file, deletes it and
//                                         writes the table into every FAT copy; status 0 or -1.
//
// Safety of the write-back: the file must be complete (fatBytes, first word not 0) before
// anything is written; when it cannot be deleted nothing is written; every sector write is
// checked, and when one fails the saved table is written into a new backup file before the
// status -1, so the user's table survives.

#include <cstdint>
#include <span>

namespace platform {
class FileServices;
}

namespace disk {

class Drive;

// The DriveContext fields of the backup save.
struct FatBackupFields {
  // "C:/TRAMBINC.FAT" and a NUL; both letters are rewritten by every drive selection.
  std::uint8_t backupFileName[16] = {'C', ':', '/', 'T', 'R', 'A', 'M', 'B',
                                     'I', 'N', 'C', '.', 'F', 'A', 'T', 0};
  std::int32_t backupHandle = 0;  // open file while a save runs; 0 when none
  bool replacing = false;         // the save overwrites a backup file that was there
  bool wroteFile = false;         // the save has written into the file (or created it)
  bool saveArmed = false;         // the next FAT load also writes the file
  // The file services that reach the backup file; without them every save and restore fails.
  platform::FileServices* fileServices = nullptr;
};

// Positions of the drive letter in backupFileName.
inline constexpr int backupNameLetterAt1 = 0;
inline constexpr int backupNameLetterAt2 = 10;
inline constexpr int backupNameLength = 15;

// Gives the disk layer the file services of the backup file (the program does this once).
void attachFileServices(Drive& disk, platform::FileServices& files);

// The operations of DiskAccess of the same name.
void armFatBackup(Drive& disk, const std::uint8_t& letter, std::int32_t& status);
void restoreFatFromBackup(Drive& disk, const std::uint8_t& letter, std::int32_t& status);

// The steps of the FAT load that concern the file; called only while saveArmed is set.
void beginBackupSave(Drive& disk);                                      // before any FAT read
void appendBackupPart(Drive& disk, std::span<const std::uint8_t> part);  // after each part
void finishBackupSave(Drive& disk);                                     // end of the load

}  // namespace disk
