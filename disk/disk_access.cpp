/*
 * Gives callers one object for opening a drive, listing its directories, restoring deleted entries
 * and saving or restoring the FAT, and does none of the disk work itself. Every call goes to the
 * one Drive held in drive_, either as a method of it or as a free function of namespace disk that
 * receives it. The drive's context therefore carries the state from one call to the next, such as
 * from a listing to contentCheckOf. Where the inner function returns an optional or a bool, the
 * wrapper turns it into out-parameters and a status of 0 for success or -1 for failure.
 */
#include "disk/disk_access.h"

#include "disk/directory_path.h"
#include "disk/drive.h"

namespace disk {

DiskAccess::DiskAccess(platform::Drives& drives) : drive_(std::make_unique<Drive>(drives)) {}

// Delegates first, so that drive_ already exists when attachFileServices dereferences it.
DiskAccess::DiskAccess(platform::Drives& drives, platform::FileServices& files) : DiskAccess(drives) {
  attachFileServices(files);
}

// Defaulted here because unique_ptr can destroy a Drive only where its type is complete, which
// disk/drive.h provides.
DiskAccess::~DiskAccess() = default;

// Spans cannot grow, so the caller fixes the room for directories beforehand; the overload taking
// a DirectoryTree can enlarge its lists instead.
void DiskAccess::openDriveAndScanTree(const std::uint8_t& letter, std::span<platform::FixedText<50>> paths,
                                      std::span<std::int32_t> sectors, std::int32_t& count) {
  drive_->openDriveAndScanTree(letter, paths, sectors, count);
}

void DiskAccess::openDriveAndScanTree(const std::uint8_t& letter, DirectoryTree& tree, std::int32_t& count) {
  drive_->openDriveAndScanTree(letter, tree, count);
}

void DiskAccess::listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                                      std::int32_t& count, std::span<platform::FixedText<12>> names,
                                      std::span<platform::FixedText<6>> attributes,
                                      std::span<std::int32_t> dates, std::span<std::int32_t> times,
                                      std::span<std::uint32_t> sizes, std::span<std::int32_t> startClusters,
                                      std::span<std::int32_t> startSectors,
                                      std::span<std::int32_t> chunkSectors, std::span<std::int32_t> offsets,
                                      std::span<std::int32_t> startStates) {
  // Several neighbouring lists share the type std::span<std::int32_t>, so the compiler would
  // accept two of them swapped; keep the order the same in both signatures.
  drive_->listDirectoryEntries(mode, firstSector, count, names, attributes, dates, times, sizes,
                               startClusters, startSectors, chunkSectors, offsets, startStates);
}

void DiskAccess::listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                                      std::int32_t& count, EntryLists& lists) {
  drive_->listDirectoryEntries(mode, firstSector, count, lists);
}

void DiskAccess::getDriveParameters(std::int32_t& dosMajor, std::int32_t& dosMinor,
                                    std::int32_t& bytesPerSector, std::int32_t& sectorsPerCluster,
                                    std::int32_t& totalSectors, std::int32_t& fatCount,
                                    std::int32_t& fatType, std::int32_t& sectorsPerFat,
                                    std::int32_t& fatBytes, std::int32_t& reservedSectors,
                                    std::int32_t& firstRootSector, std::int32_t& rootEntries,
                                    std::int32_t& firstDataSector) {
  drive_->getDriveParameters(dosMajor, dosMinor, bytesPerSector, sectorsPerCluster, totalSectors,
                             fatCount, fatType, sectorsPerFat, fatBytes, reservedSectors,
                             firstRootSector, rootEntries, firstDataSector);
}

void DiskAccess::useGuessLog(GuessLog* log) { drive_->useGuessLog(log); }

std::optional<VolumeLabels> DiskAccess::volumeLabels() { return drive_->volumeLabels(); }

DriveState DiskAccess::state() const { return drive_->context().state; }

OpenRefusal DiskAccess::openRefusal() const { return drive_->context().refusal; }

void DiskAccess::rateLater(bool later) { drive_->rateLater(later); }

bool DiskAccess::claimsWorkedOut() const { return drive_->context().claims.worked; }

// Separates "nothing gathered at the scan" (-1) from "gathered, nothing left in the list" (0).
// With gatheredAtScan set and 12 scanned chunks the answer is 12, so callers must not treat -1 as
// an empty backlog.
std::int64_t DiskAccess::claimsBacklog() const {
  const DriveContext& c = drive_->context();
  return c.gatheredAtScan ? static_cast<std::int64_t>(c.scannedChunks.size()) : -1;
}

void DiskAccess::rateByClaims(EntryLists& lists, const std::int32_t& count) { drive_->rateListed(lists, count); }

void DiskAccess::closeDrive() { drive_->closeDrive(); }

void DiskAccess::gatherDeletedEntries(DeletedEntries& out, std::int32_t& status) {
  drive_->gatherDeletedEntries(out, status);
}

void DiskAccess::claimedClusters(std::vector<std::uint8_t>& claimed, std::int32_t& status) {
  drive_->claimedClusters(claimed, status);
}

void DiskAccess::longNameOfEntry(const std::int32_t& chunkSector, const std::int32_t& offset, std::u16string& name,
                                 std::uint8_t& firstCharacter, std::int32_t& status) {
  // The failure result is set up before the lookup: when no long name is found, the caller gets an
  // empty name and -1, while firstCharacter keeps its earlier value.
  name.clear();
  status = -1;
  std::optional<EntryLongName> found = disk::longNameOfEntry(*drive_, chunkSector, offset);
  if (!found) return;
  name = std::move(found->name);
  firstCharacter = found->firstCharacter;
  status = 0;
}

void DiskAccess::attachFileServices(platform::FileServices& files) { disk::attachFileServices(*drive_, files); }

void DiskAccess::saveFatBackup(const std::uint8_t& letter, std::span<const std::uint8_t> spare,
                               std::int32_t& status, std::vector<std::uint32_t>& sparedTaken,
                               const SaveProgress& progress) {
  std::optional<std::vector<std::uint32_t>> taken = disk::saveFatBackup(*drive_, letter, spare, progress);
  // An empty list with status 0 is a success that reports no spared clusters taken; only a missing
  // optional means failure. Moving the vector out leaves the optional engaged, so the test for
  // status on the next line still holds.
  sparedTaken = taken ? std::move(*taken) : std::vector<std::uint32_t>{};
  status = taken ? 0 : -1;
}

void DiskAccess::forecastFatBackup(const std::uint8_t& letter, std::span<const std::uint8_t> spare,
                                   platform::ClusterForecast& forecast, std::int32_t& status) {
  std::optional<platform::ClusterForecast> found = disk::forecastFatBackup(*drive_, letter, spare);
  forecast = found ? std::move(*found) : platform::ClusterForecast{};
  status = found ? 0 : -1;
}

void DiskAccess::fatBackupTakesClusters(const std::uint8_t& letter, bool& takes, std::int32_t& status) {
  const std::optional<bool> found = disk::fatBackupTakesClusters(*drive_, letter);
  // On failure takes becomes true, the cautious answer, so a caller that needs to tell a real yes
  // from a failure must look at status.
  takes = found.value_or(true);
  status = found ? 0 : -1;
}

void DiskAccess::restoreFatFromBackup(const std::uint8_t& letter, std::int32_t& status) {
  status = disk::restoreFatFromBackup(*drive_, letter) ? 0 : -1;
}

void DiskAccess::restoreDeletedEntry(const std::uint8_t& letter, const std::int32_t& chunkSector,
                                     const std::int32_t& offset, std::int32_t& status) {
  status = disk::restoreDeletedEntry(*drive_, letter, chunkSector, offset) ? 0 : -1;
}

// brought is not cleared here, before the call or after a failure, so its content counts only as
// far as the inner function filled it.
void DiskAccess::restoreDeletedEntry(const std::uint8_t& letter, const std::int32_t& chunkSector,
                                     const std::int32_t& offset, std::int32_t& status, bool withUndetermined,
                                     TreeFiles& brought) {
  status = disk::restoreDeletedEntry(*drive_, letter, chunkSector, offset, withUndetermined, &brought) ? 0 : -1;
}

void DiskAccess::treeFilesOfRestore(const std::int32_t& chunkSector, const std::int32_t& offset, TreeFiles& files,
                                    std::int32_t& status) {
  std::optional<TreeFiles> found = disk::treeFilesOfRestore(*drive_, chunkSector, offset);
  // A failure hands back an empty TreeFiles, replacing what the caller had in files; status tells
  // it from a restore that brings no files.
  files = found.value_or(TreeFiles{});
  status = found ? 0 : -1;
}

void DiskAccess::readEntryBlock(std::int32_t& cluster, std::span<std::uint8_t> buffer, std::int32_t& blockNumber,
                                const std::int32_t& blockLength) {
  // There is no status here: a blockNumber of -1 is the failure signal. On success cluster is
  // overwritten with the returned cluster, so the caller's variable no longer holds the value
  // passed in. FAT cluster numbers have at most 28 bits and fit the signed type.
  if (std::optional<std::uint32_t> holding = disk::readEntryBlock(*drive_, cluster, buffer, blockNumber, blockLength))
    cluster = static_cast<std::int32_t>(*holding);
  else
    blockNumber = -1;
}

std::uint32_t DiskAccess::countEntryClusters(std::int32_t startCluster, std::uint32_t limit) {
  return disk::countEntryClusters(*drive_, startCluster, limit);
}

std::string_view DiskAccess::contentCheckOf(std::int32_t startCluster) {
  const DriveContext& c = drive_->context();
  // Answers only while entries are listed in mode 0, and otherwise returns an empty view. Data
  // clusters are numbered from 2, so 0 and 1 name none; the same test stops negative numbers
  // before the cast, where -1 would become 4294967295.
  if (c.state != DriveState::EntriesListed || c.mode != 0 || startCluster < 2) return {};
  return drive_->volumeClaims().decidedByContent(static_cast<std::uint32_t>(startCluster));
}

std::optional<std::vector<std::uint8_t>> DiskAccess::directoryPathOf(std::int32_t firstSector) {
  return disk::directoryPathOf(*drive_, firstSector);
}

DriveParameters driveParameters(DiskAccess& disk) {
  DriveParameters p;
  // The arguments are matched by position and all are std::int32_t references, so a swapped pair
  // would compile and silently fill the wrong fields.
  disk.getDriveParameters(p.dosMajor, p.dosMinor, p.bytesPerSector, p.sectorsPerCluster,
                          p.totalSectors, p.fatCount, p.fatType, p.sectorsPerFat, p.fatBytes,
                          p.reservedSectors, p.firstRootSector, p.rootEntries, p.firstDataSector);
  return p;
}

}  // namespace disk
