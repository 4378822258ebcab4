#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// The FAT backup file TRAMBIN<d>.FAT: the raw bytes of FAT copy 1, without header, kept in the
// root of the drive it describes and reached through the DOS file services inside that volume.
//
//   saveFatBackup(letter, spare, ...)     Closed: loads FAT copy 1 of the drive and writes it
//                                         into the backup file, sparing the given clusters.
//   forecastFatBackup(letter, spare, ...) Closed: what that save would take now.
//   fatBackupTakesClusters(letter, ...)   Closed: whether that save would take new clusters
//                                         where deleted data may lie (FAT32: not when they fit
//                                         above everything ever written, with room to spare).
//   restoreFatFromBackup(letter)          Closed: reads the drive's backup file, deletes it and
//                                         writes the table into every FAT copy.
//
// On FAT32 the table is the active copy (copy 1 unless the flags name one alone); the write-back
// gives it to every copy the flags keep mirrored (or to the active one alone), each entry keeping
// the top four bits the disk has, and sets the FS information sector's free count to the table's
// and its next-free hint to unknown. The backup boot sector is not written.
//
// Safety of the write-back: the file must be complete (fatBytes, first word not 0) before
// anything is written; when it cannot be deleted nothing is written; every sector write is
// checked, and when one fails the saved table is written into a new backup file before the
// failure, so the user's table survives.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/disk_access.h"
#include "storage/file_services.h"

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
  // The file services that reach the backup file; without them every save and restore fails.
  platform::FileServices* fileServices = nullptr;
};

// Positions of the drive letter in backupFileName.
inline constexpr int backupNameLetterAt1 = 0;
inline constexpr int backupNameLetterAt2 = 10;
inline constexpr int backupNameLength = 15;

// Gives the disk layer the file services of the backup file (the program does this once).
void attachFileServices(Drive& disk, platform::FileServices& files);

// The operations of DiskAccess of the same name, their results returned (nullopt or false on
// failure; DiskAccess writes them back into its arguments): the spared clusters the save took,
// the forecast, whether the save takes clusters, whether the table went back.
std::optional<std::vector<std::uint32_t>> saveFatBackup(Drive& disk, std::uint8_t letter,
                                                        std::span<const std::uint8_t> spare,
                                                        const SaveProgress& progress);
std::optional<platform::ClusterForecast> forecastFatBackup(Drive& disk, std::uint8_t letter,
                                                          std::span<const std::uint8_t> spare);
std::optional<bool> fatBackupTakesClusters(Drive& disk, std::uint8_t letter);
bool restoreFatFromBackup(Drive& disk, std::uint8_t letter);

}  // namespace disk
