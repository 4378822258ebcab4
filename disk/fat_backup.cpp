// The FAT backup file: the save of FAT copy 1 into it, and the write-back of a saved table into
// every FAT copy.

#include "disk/fat_backup.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

#include "disk/drive.h"
#include "journal/critical_section.h"
#include "storage/fat_layout.h"
#include "storage/file_services.h"
#include "platform/little_endian.h"
#include "storage/transaction.h"

namespace disk {

namespace {

std::string_view backupName(const FatBackupFields& b) {
  return {reinterpret_cast<const char*>(b.backupFileName), backupNameLength};
}

// The size of a complete backup file: the whole FAT copy.
std::uint32_t backupBytes(const DriveGeometry& g) { return std::uint32_t{g.sectorsPerFat} * g.bytesPerSector; }

// The file is read in pieces of one sector; a FAT32 table (megabytes) in pieces of 64 KB, since
// each piece costs the file services a walk along the file's chain.
std::uint32_t pieceBytesOf(const DriveGeometry& g) { return g.fatType == 32 ? fatPartSplit : g.bytesPerSector; }

// Writes bytes in one write; false on an error or a short write.
bool writeWhole(platform::FileServices& files, std::int32_t handle, std::span<const std::uint8_t> bytes) {
  auto written = files.write(handle, bytes);
  return written.ok() && written.value == bytes.size();
}

// Fills bytes in pieces of pieceBytes; false on an error or a short piece.
bool readPieces(platform::FileServices& files, std::int32_t handle, std::span<std::uint8_t> bytes,
                std::uint32_t pieceBytes) {
  for (std::size_t at = 0; at < bytes.size(); at += pieceBytes) {
    auto piece = bytes.subspan(at, std::min<std::size_t>(pieceBytes, bytes.size() - at));
    auto got = files.read(handle, piece);
    if (!got.ok() || got.value != piece.size()) return false;
  }
  return true;
}

// A complete new backup file of the table; the rescue when a write-back fails halfway.
bool saveTable(platform::FileServices& files, std::string_view name, const FatTable& table) {
  auto created = files.create(name, platform::CreateMode::Truncate);
  if (!created.ok()) return false;
  bool ok = writeWhole(files, created.value, table.part1) && writeWhole(files, created.value, table.part2);
  ok = files.close(created.value) == platform::DosError::None && ok;
  if (!ok) files.remove(name);
  return ok;
}

// Whether the file name holds exactly the table (its first bytes; more may follow).
bool holdsTable(platform::FileServices& files, std::string_view name, const FatTable& table,
                std::uint32_t pieceBytes) {
  auto opened = files.open(name, platform::OpenAccess::Read);
  if (!opened.ok()) return false;
  FatTable found;
  found.part1.resize(table.part1.size());
  found.part2.resize(table.part2.size());
  bool same = readPieces(files, opened.value, found.part1, pieceBytes) &&
              readPieces(files, opened.value, found.part2, pieceBytes) && found.part1 == table.part1 &&
              found.part2 == table.part2;
  files.close(opened.value);
  return same;
}

bool hasFsInfoSignatures(std::span<const std::uint8_t> info) {
  return platform::load32(info.data() + platform::fsinfo::leadSignature) == platform::fsinfo::leadSignatureMark &&
         platform::load32(info.data() + platform::fsinfo::structSignature) == platform::fsinfo::structSignatureMark;
}

// Whether the open backup file can take a table of tableBytes in place: all of its bytes are
// where its chain says, and the free clusters hold what the table needs beyond them. Then the
// save allocates nothing that may run out halfway, and a save that cannot succeed fails before
// it has touched the file. Leaves the position at 0.
bool canOverwrite(platform::FileServices& files, std::int32_t handle, char letter, std::uint32_t tableBytes) {
  auto size = files.seek(handle, 0, platform::SeekOrigin::End);
  if (!size.ok()) return false;
  // Its last byte is read through the whole chain: a chain shorter than the size gives none.
  // The rest is not read; it is about to be overwritten.
  if (size.value != 0) {
    std::uint8_t last = 0;
    if (files.seek(handle, static_cast<std::int32_t>(size.value - 1), platform::SeekOrigin::Start).value != size.value - 1 ||
        !readPieces(files, handle, std::span(&last, 1), 1))
      return false;
  }
  if (files.seek(handle, 0, platform::SeekOrigin::Start).value != 0) return false;
  if (tableBytes <= size.value) return true;
  auto space = files.freeSpace(letter);
  if (!space.ok()) return false;
  const std::uint64_t cluster = std::uint64_t{space.value.sectorsPerCluster} * space.value.bytesPerSector;
  if (cluster == 0) return false;
  const std::uint64_t more = (tableBytes + cluster - 1) / cluster - (size.value + cluster - 1) / cluster;
  return more <= space.value.freeClusters;
}

}  // namespace

void attachFileServices(Drive& disk, platform::FileServices& files) {
  disk.context().backup.fileServices = &files;
}

namespace {

void beginBackupSave(Drive& disk) {
  DriveContext& c = disk.context();
  c.failed = true;
  c.backup.backupHandle = 0;
  c.backup.replacing = false;
  c.backup.wroteFile = false;
  if (!c.backup.fileServices) return;
  platform::FileServices& files = *c.backup.fileServices;
  const std::string_view name = backupName(c.backup);
  // A file that is there is overwritten in place, never emptied first: a save that fails must
  // not take the good table that the file held with it.
  auto opened = files.open(name, platform::OpenAccess::ReadWrite);
  if (opened.ok()) {
    const DriveGeometry& g = c.geometry;
    if (!canOverwrite(files, opened.value, static_cast<char>(name[0]), backupBytes(g))) {
      files.close(opened.value);
      return;
    }
    c.backup.backupHandle = opened.value;
    c.backup.replacing = true;
    c.failed = false;
    return;
  }
  if (opened.error != platform::DosError::FileNotFound) return;
  // A creation that fails halfway may leave an entry: it is this save's, and goes again.
  c.backup.wroteFile = true;
  auto created = files.create(name, platform::CreateMode::NewOnly);
  if (!created.ok()) return;
  c.backup.backupHandle = created.value;
  c.failed = false;
}

// The part in one write: its clusters, FAT sectors and the file's entry are written once.
void appendBackupPart(Drive& disk, std::span<const std::uint8_t> part, const SaveProgress& progress,
                      std::uint64_t& done) {
  DriveContext& c = disk.context();
  if (c.backup.backupHandle == 0) return;
  platform::FileServices& files = *c.backup.fileServices;
  c.backup.wroteFile = true;
  const std::uint64_t total = backupBytes(c.geometry), before = done;
  platform::WriteProgress told;
  if (progress) told = [&](std::uint64_t written) { progress(before + written, total); };
  auto written = files.write(c.backup.backupHandle, part, told);
  done += part.size();
  if (progress) progress(done, total);
  if (!written.ok() || written.value != part.size()) {
    files.close(c.backup.backupHandle);
    c.backup.backupHandle = 0;
    c.failed = true;
  }
}

void finishBackupSave(Drive& disk) {
  DriveContext& c = disk.context();
  platform::FileServices* files = c.backup.fileServices;
  if (c.backup.backupHandle != 0) {
    // A file that was longer than the table ends where the table does.
    if (!c.failed && c.backup.replacing) {
      auto cut = files->write(c.backup.backupHandle, {});
      if (!cut.ok()) c.failed = true;
    }
    if (files->close(c.backup.backupHandle) != platform::DosError::None) c.failed = true;
    c.backup.backupHandle = 0;
  }
  // Complete or absent: a partly written file would later be taken for a saved table. A file
  // that the save has not touched stays as it was.
  if (c.failed && files && c.backup.wroteFile) files->remove(backupName(c.backup));
}

// Opens the drive of letter as far as its boot sector; false when it cannot be read or no file
// services reach its backup file.
bool selectForBackup(Drive& disk, std::uint8_t letter) {
  DriveContext& c = disk.context();
  if (c.state != DriveState::Closed) return false;
  c.failed = false;
  disk.selectDrive(letter);
  disk.readBootSector();
  return !c.failed && c.backup.fileServices;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> saveFatBackup(Drive& disk, std::uint8_t letter,
                                                        std::span<const std::uint8_t> spare,
                                                        const SaveProgress& progress) {
  if (!selectForBackup(disk, letter)) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> sparedTaken;
  DriveContext& c = disk.context();
  // A signal must not leave a short backup file behind: from the table's load on, the save runs
  // to its end (or its clean-up).
  platform::CriticalSection writing;
  disk.decideFatType();
  disk.loadFat();
  if (!c.failed) {
    platform::FileServices& files = *c.backup.fileServices;
    const char drive = static_cast<char>(c.driveLetter);
    files.spareClusters(drive, {spare.begin(), spare.end()});
    {
      // The file's entry, chain and data are one transaction: a failed save leaves the volume
      // (and a backup file that was there) as it was.
      platform::Transaction transaction(disk.drives());
      beginBackupSave(disk);
      std::uint64_t done = 0;
      appendBackupPart(disk, c.fat.part1, progress, done);
      if (!c.fat.part2.empty()) appendBackupPart(disk, c.fat.part2, progress, done);
      finishBackupSave(disk);
      if (!c.failed && transaction.commit()) sparedTaken.emplace();
    }
    if (sparedTaken) *sparedTaken = files.sparedClustersTaken(drive);
    files.stopSparing(drive);
  }
  disk.closeDrive();
  return sparedTaken;
}

std::optional<platform::ClusterForecast> forecastFatBackup(Drive& disk, std::uint8_t letter,
                                                          std::span<const std::uint8_t> spare) {
  if (!selectForBackup(disk, letter)) return std::nullopt;
  DriveContext& c = disk.context();
  platform::FileServices& files = *c.backup.fileServices;
  const char drive = static_cast<char>(c.driveLetter);
  files.spareClusters(drive, {spare.begin(), spare.end()});
  auto result = files.forecastClusters(backupName(c.backup), backupBytes(c.geometry));
  files.stopSparing(drive);
  if (!result.ok()) return std::nullopt;
  return std::move(result.value);
}

namespace {

// The margin left free between the written data and a backup file placed above it: deleted
// files written after the last live one lie there.
constexpr std::uint32_t marginShare = 16;

// FAT32: whether `needed` new clusters fit at the top of the volume, above every cluster that
// may ever have been written, with a sixteenth of the volume to spare between. Writers take
// clusters upwards from the FS information sector's hint, so that is the highest cluster in use
// or named by the hint. Only the FAT sectors of that top part are read. A FAT12/16 volume keeps
// no hint: there the last files deleted may lie above every live one, and only the claims say
// where deleted data lies.
bool fitsAboveWrittenData(Drive& disk, std::uint64_t needed) {
  DriveContext& c = disk.context();
  const DriveGeometry& g = c.geometry;
  disk.decideFatType();
  if (c.failed || g.fatType != 32 || g.dataClusters == 0 || g.bytesPerSector < 512) return false;
  const std::uint64_t top = needed + g.dataClusters / marginShare;
  if (top >= g.dataClusters) return false;
  const std::uint32_t last = g.dataClusters + 1, lowest = static_cast<std::uint32_t>(last - top + 1);
  if (g.fsInfoSector != 0) {
    std::vector<std::uint8_t> info(g.bytesPerSector);
    if (!disk.readSectors(g.fsInfoSector, 1, info)) return false;
    const std::uint32_t hint = platform::load32(info.data() + platform::fsinfo::nextFree);
    if (hasFsInfoSignatures(info) && hint >= lowest && hint <= last) return false;
  }
  const std::uint32_t firstSector = lowest * 4 / g.bytesPerSector, endSector = last * 4 / g.bytesPerSector + 1;
  if (endSector > g.sectorsPerFat) return false;
  std::vector<std::uint8_t> sectors(std::size_t{endSector - firstSector} * g.bytesPerSector);
  if (!disk.readSectors(g.fatCopySector(g.activeFat) + firstSector, endSector - firstSector, sectors)) return false;
  for (std::uint32_t cluster = lowest; cluster <= last; ++cluster) {
    const std::size_t at = std::size_t{cluster} * 4 - std::size_t{firstSector} * g.bytesPerSector;
    if ((platform::load32(sectors.data() + at) & 0x0FFFFFFF) != 0) return false;
  }
  // A card filled to its end and then emptied, its hint unknown (as cameras leave it), holds its
  // last deleted files right where the table would go: the clusters it takes must never have
  // been written.
  std::vector<std::uint32_t> taken(needed);
  std::iota(taken.begin(), taken.end(), static_cast<std::uint32_t>(last - needed + 1));
  return disk.firstSectorsBlank(std::move(taken));
}

}  // namespace

std::optional<bool> fatBackupTakesClusters(Drive& disk, std::uint8_t letter) {
  if (!selectForBackup(disk, letter)) return std::nullopt;
  bool takes = true;
  DriveContext& c = disk.context();
  platform::FileServices& files = *c.backup.fileServices;
  const std::string_view name = backupName(c.backup);
  auto opened = files.open(name, platform::OpenAccess::Read);
  if (opened.ok()) {
    auto size = files.seek(opened.value, 0, platform::SeekOrigin::End);
    files.close(opened.value);
    if (!size.ok()) {
      disk.closeDrive();
      return std::nullopt;
    }
    // By whole clusters: a file whose last cluster has room for the rest of the table grows
    // inside it. A chain shorter than the file fails the save itself (canOverwrite).
    const std::uint64_t cluster = std::max<std::uint32_t>(c.geometry.clusterBytes(), 1);
    const auto clusters = [&](std::uint64_t bytes) { return (bytes + cluster - 1) / cluster; };
    takes = clusters(size.value) < clusters(backupBytes(c.geometry));
    if (takes) takes = !fitsAboveWrittenData(disk, clusters(backupBytes(c.geometry)) - clusters(size.value));
  } else if (opened.error != platform::DosError::FileNotFound) {
    disk.closeDrive();
    return std::nullopt;
  } else {
    const std::uint64_t cluster = std::max<std::uint32_t>(c.geometry.clusterBytes(), 1);
    takes = !fitsAboveWrittenData(disk, (backupBytes(c.geometry) + cluster - 1) / cluster);
  }
  disk.closeDrive();
  return takes;
}

namespace {

// The sectors of FAT copy k that the write-back gives the table to: every copy, or on a FAT32
// drive whose flags say the copies are not mirrored, the active one alone.
bool takesTable(const DriveGeometry& g, std::uint32_t k) { return g.mirrored || k == g.activeFat; }

// FAT32: each entry's top four bits as copy k has them on the disk (they are not the entry's),
// one byte an entry.
bool readTopBits(Drive& disk, std::uint32_t k, std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& top) {
  const DriveGeometry& g = disk.context().geometry;
  if (!disk.readSectors(g.fatCopySector(k), g.sectorsPerFat, buffer)) return false;
  top.resize(buffer.size() / 4);
  for (std::size_t n = 0; n < top.size(); ++n) top[n] = buffer[4 * n + 3] & 0xF0;
  return true;
}

// FAT32: copy k as the table says, with the top bits it had.
bool writeFat32Copy(Drive& disk, std::uint32_t k, const FatTable& table, std::span<const std::uint8_t> top,
                    std::vector<std::uint8_t>& buffer) {
  const DriveGeometry& g = disk.context().geometry;
  std::copy(table.part1.begin(), table.part1.end(), buffer.begin());
  std::copy(table.part2.begin(), table.part2.end(), buffer.begin() + static_cast<std::ptrdiff_t>(table.part1.size()));
  for (std::size_t n = 0; n < top.size(); ++n)
    buffer[4 * n + 3] = static_cast<std::uint8_t>(top[n] | (buffer[4 * n + 3] & 0x0F));
  return disk.writeSectors(g.fatCopySector(k), g.sectorsPerFat, buffer);
}

// FAT32: the FS information sector (read before) with the free count of the table written and
// the next-free hint unknown (FFFFFFFFh), since the hint it held may point into clusters the
// table takes. A sector without its signatures is left alone.
bool updateFsInfo(Drive& disk, const FatTable& table, std::vector<std::uint8_t>& info) {
  const DriveGeometry& g = disk.context().geometry;
  if (info.empty() || !hasFsInfoSignatures(info)) return true;
  std::uint32_t free = 0;
  for (std::uint32_t cluster = 2; cluster < g.dataClusters + 2; ++cluster)
    if (table.get(cluster).status == FatEntryStatus::Free) ++free;
  platform::store32(info.data() + platform::fsinfo::freeCount, free);
  platform::store32(info.data() + platform::fsinfo::nextFree, platform::fsinfo::unknown);
  return disk.writeSectors(g.fsInfoSector, 1, info);
}

// FAT32: every copy that takes the table. Everything is read before the first write (each
// copy's top bits, the FS information sector): a read that fails leaves the drive as it was.
bool writeFat32Copies(Drive& disk, const FatTable& table) {
  const DriveGeometry& g = disk.context().geometry;
  std::vector<std::uint8_t> buffer;
  if (!Drive::obtainFatBuffer(buffer, g.fatBytes)) return false;
  std::vector<std::vector<std::uint8_t>> top(g.fatCount);
  for (std::uint32_t k = 0; k < g.fatCount; ++k)
    if (takesTable(g, k) && !readTopBits(disk, k, buffer, top[k])) return false;
  std::vector<std::uint8_t> info;
  if (g.fsInfoSector != 0 && g.bytesPerSector >= 512) {
    info.resize(g.bytesPerSector);
    if (!disk.readSectors(g.fsInfoSector, 1, info)) return false;
  }
  bool written = true;
  for (std::uint32_t k = 0; written && k < g.fatCount; ++k)
    if (takesTable(g, k)) written = writeFat32Copy(disk, k, table, top[k], buffer);
  written = written && updateFsInfo(disk, table, info);
  return disk.drives().resetDisk() && written;
}

// Every copy that takes the table; false at the first write (or FAT32 read) that fails.
bool writeFatCopies(Drive& disk, const FatTable& table) {
  const DriveGeometry& g = disk.context().geometry;
  if (g.fatType == 32) return writeFat32Copies(disk, table);
  bool written = true;
  for (std::uint32_t k = 0; written && k < g.fatCount; ++k)
    written = disk.writeSectors(g.fatCopySector(k), g.fatPart1Sectors, table.part1);
  written = disk.drives().resetDisk() && written;
  if (written && g.fatPart2Sectors != 0) {
    for (std::uint32_t k = 0; written && k < g.fatCount; ++k)
      written = disk.writeSectors(g.fatCopySector(k) + g.fatPart1Sectors, g.fatPart2Sectors, table.part2);
    written = disk.drives().resetDisk() && written;
  }
  return written;
}

// The write-back's steps, inside the caller's transaction; true when every write was issued and
// went through.
bool writeBackTable(Drive& disk, std::uint8_t letter) {
  DriveContext& c = disk.context();
  if (c.state != DriveState::Closed) return false;
  disk.selectDrive(letter);
  disk.readBootSector();
  // A drive without FAT copies would take the file and keep nothing of it.
  if (c.failed || !c.backup.fileServices || c.geometry.fatCount == 0) return false;
  disk.decideFatType();
  platform::FileServices& files = *c.backup.fileServices;
  const DriveGeometry& g = c.geometry;
  const std::string_view name = backupName(c.backup);

  auto opened = files.open(name, platform::OpenAccess::Read);
  if (!opened.ok()) return false;
  // The table goes into buffers of the FAT's own shape; the open drive's FAT is not held now.
  FatTable table;
  table.fatType = g.fatType;
  table.entryLimit = g.fatType == 32 ? g.dataClusters + 2 : table.entryLimit;
  bool ok = Drive::obtainFatBuffer(table.part1, g.fatPart1Sectors * g.bytesPerSector);
  if (ok) {
    table.part1[0] = table.part1[1] = 0;
    ok = readPieces(files, opened.value, table.part1, pieceBytesOf(g)) &&
         (table.part1[0] != 0 || table.part1[1] != 0);
  }
  if (ok && g.fatPart2Sectors != 0) {
    ok = Drive::obtainFatBuffer(table.part2, g.fatPart2Sectors * g.bytesPerSector) &&
         readPieces(files, opened.value, table.part2, pieceBytesOf(g));
  }
  files.close(opened.value);
  if (!ok) return false;  // the file stays; nothing was written

  // The file goes first: the table it holds knows nothing of the file's own clusters, so only a
  // drive without the file matches it. If it cannot go, the drive stays as it is.
  if (files.remove(name) != platform::DosError::None) {
    // A deletion that failed halfway may have taken the file with it: the table goes back.
    if (!holdsTable(files, name, table, pieceBytesOf(g))) saveTable(files, name, table);
    return false;
  }

  if (!writeFatCopies(disk, table)) {
    // The drive refused part of the table: keep the user's table in a backup file again (with
    // the journal the transaction takes everything back instead).
    saveTable(files, name, table);
    return false;
  }
  return true;
}

}  // namespace

bool restoreFatFromBackup(Drive& disk, std::uint8_t letter) {
  // A SIGTERM or SIGHUP meanwhile ends the program only after the last FAT copy is written.
  platform::CriticalSection writing;
  disk.context().failed = false;
  // The file's deletion and every FAT copy: all of them or, when one write fails, none.
  platform::Transaction transaction(disk.drives());
  return writeBackTable(disk, letter) && transaction.commit();
}

}  // namespace disk
