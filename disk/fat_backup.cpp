// Placeholder of the FAT backup save: the steps loadFat calls while a save is armed. The backup
// file itself (create, append in sector pieces, close, delete on failure) and armFatBackup /
// restoreFatFromBackup arrive with the file services.

#include "disk/fat_backup.h"

#include "disk/drive_context.h"

namespace disk {

void beginBackupSave(DiskAccess&) {}

void appendBackupPart(DiskAccess&, std::span<const std::uint8_t>) {}

void finishBackupSave(DiskAccess& disk) { disk.context().backup.saveArmed = false; }

}  // namespace disk
