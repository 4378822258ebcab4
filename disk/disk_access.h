#pragma once
// DiskAccess: one open FAT12/FAT16/FAT32 drive at a time, read straight from its sectors.
//
// The programs create one DiskAccess for their whole run on the drive table (platform::Drives)
// and use its operations, which keep the argument conventions of the DOS design: every argument
// by reference, 32-bit signed integers, the status argument -1 on failure. Nothing is thrown and
// nothing is shown; the callers turn -1 into their messages.
//
//   openDriveAndScanTree   Closed -> TreeScanned       open a drive, load its FAT, list its tree
//   listDirectoryEntries   TreeScanned.. -> EntriesListed   deleted or live entries of one directory
//   getDriveParameters     TreeScanned..               the geometry of the open drive
//   closeDrive             any -> Closed               release the FAT
//   saveFatBackup, restoreFatFromBackup  Closed      save the FAT; write a saved FAT back
//   restoreDeletedEntry    EntriesListed -> EntryRestored   undelete an entry in place
//   readEntryBlock         EntriesListed               one block of an entry's data
//
// The backup file is reached through the DOS file services: construct with them, or attach
// them (attachFileServices); without them every save and restore fails.
//
// A failed open or listing closes the drive. The callers own every list (DirectoryTree,
// EntryLists in disk/directory_walk.h, or spans of their own with the capacity as the count).
//
// Broken volumes: a boot sector whose bytes per sector is 0, above 8,192 or not a power of two,
// whose sectors per cluster or sectors per FAT is 0, or whose cluster exceeds 32,768 bytes fails
// the boot-sector read; so does a FAT32 boot sector that platform::parseFatBootSector refuses
// (its root cluster outside the volume among others), and a FAT of more than 64 MB
// (OpenRefusal::FatTooLarge). FAT and directory reads that fail fail the operation or end the directory
// (a directory cluster that cannot be read ends that directory); no walk can loop or run past a
// buffer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/deleted_entries.h"
#include "disk/directory_walk.h"
#include "claims/guess_log.h"
#include "platform/cp437.h"

namespace platform {
class Drives;
class FileServices;
struct ClusterForecast;
}  // namespace platform

namespace disk {

class Drive;

// How far a save of the FAT has got: the bytes of the table in the backup file so far, of total.
using SaveProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

enum class DriveState : std::uint8_t { Closed = 0, TreeScanned = 1, EntriesListed = 2, EntryRestored = 3 };

// Why an open failed, where the disk layer knows more than "unreadable".
enum class OpenRefusal : std::uint8_t {
  None,         // it did not fail, or for no reason of its own (an unreadable or broken volume)
  FatTooLarge,  // the FAT exceeds the 64 MB held in memory
};

struct VolumeLabels {
  std::optional<platform::FixedText<11>> boot;  // as stored, blank-padded
  std::optional<platform::FixedText<11>> root;
};

// The files inside the deleted trees that a restore brings back (a tree's live-looking entries
// that are not directories): determined, rated "regenerierbar!", and undetermined, "fragmentiert?".
struct TreeFiles {
  std::int32_t determined = 0;
  std::int32_t undetermined = 0;
};

class DiskAccess {
 public:
  explicit DiskAccess(platform::Drives& drives);
  // With the file services that reach the backup file TRAMBIN<d>.FAT (see attachFileServices).
  DiskAccess(platform::Drives& drives, platform::FileServices& files);
  ~DiskAccess();
  DiskAccess(const DiskAccess&) = delete;
  DiskAccess& operator=(const DiskAccess&) = delete;

  // Opens the drive of letter (first character, either case), loads FAT copy 1 and lists
  // every live directory: paths[k] ("C:", "C:\DOS\UTIL", blank-filled, cut to 50) and
  // sectors[k] (first sector) in depth-first pre-order. count: in the capacity (low 16 bits,
  // further cut to the lists' sizes); out the number listed, or -1 (the drive is then closed;
  // elements written stay). Full lists are no failure. Requires Closed.
  void openDriveAndScanTree(const std::uint8_t& letter, std::span<platform::FixedText<50>> paths,
                            std::span<std::int32_t> sectors, std::int32_t& count);
  // The same into a tree whose lists grow as they fill: count in is the most directories wanted
  // (any number), and tree.leftOut receives the directories passed over by the walk's bounds.
  void openDriveAndScanTree(const std::uint8_t& letter, DirectoryTree& tree, std::int32_t& count);

  // Lists the entries of the directory starting at firstSector: deleted ones (mode, low 8 bits,
  // 0; with them, under their own names, live-looking ones whose start cluster is free), rated by
  // the volume's claims (startstate in disk/directory_walk.h), or live ones (any other mode);
  // entries with start cluster 0 never. The tree lists a deleted directory whose first cluster
  // still holds its "." entry as "?NAME", with the tree below it. count: in the capacity,
  // out the number listed or -1 (the drive is then closed). Requires TreeScanned, EntriesListed
  // or EntryRestored; afterwards EntriesListed.
  void listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                            std::int32_t& count, std::span<platform::FixedText<12>> names,
                            std::span<platform::FixedText<6>> attributes, std::span<std::int32_t> dates,
                            std::span<std::int32_t> times, std::span<std::uint32_t> sizes,
                            std::span<std::int32_t> startClusters, std::span<std::int32_t> startSectors,
                            std::span<std::int32_t> chunkSectors, std::span<std::int32_t> offsets,
                            std::span<std::int32_t> startStates);
  // The same into lists that grow as they fill: count in is the most entries wanted (any number).
  void listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                            std::int32_t& count, EntryLists& lists);

  // The open drive's facts. On a closed drive firstDataSector receives -1 and nothing else is
  // written.
  void getDriveParameters(std::int32_t& dosMajor, std::int32_t& dosMinor, std::int32_t& bytesPerSector,
                          std::int32_t& sectorsPerCluster, std::int32_t& totalSectors,
                          std::int32_t& fatCount, std::int32_t& fatType, std::int32_t& sectorsPerFat,
                          std::int32_t& fatBytes, std::int32_t& reservedSectors,
                          std::int32_t& firstRootSector, std::int32_t& rootEntries,
                          std::int32_t& firstDataSector);

  // The open drive's volume labels: the boot sector's (when its extended signature 29h says it
  // holds one) and the root directory's label entry. nullopt on a closed drive or when the boot
  // sector or the root cannot be read.
  std::optional<VolumeLabels> volumeLabels();

  // Where the drive stands in the sequence of operations above.
  DriveState state() const;
  // Why the last open (openDriveAndScanTree, the backup's load) failed; None after one that worked.
  OpenRefusal openRefusal() const;

  // Releases the FAT and sets Closed.
  void closeDrive();

  // ---- the volume-wide work, for a screen that shows the listing before it ----

  // While later is set, a deleted listing made before the open drive's claims are worked out
  // rates its entries by their start cluster alone (claimsWorkedOut() then false) and leaves the
  // claims to rateByClaims. Every write and read of an entry's data still works them out first.
  void rateLater(bool later);
  bool claimsWorkedOut() const;
  // The directory chunks that working out the claims reads: those the scan noted, or -1 when
  // the scan noted none and every directory is read again.
  std::int64_t claimsBacklog() const;
  // Works out the open drive's claims where they are not, then rates the first count entries of
  // lists, listed in deleted mode since, by them, as listDirectoryEntries does. Nothing on a
  // drive that is not in EntriesListed.
  void rateByClaims(EntryLists& lists, const std::int32_t& count);

  // Every deleted entry of the open drive with the free clusters of the held FAT, for the claims
  // (disk/deleted_entries.h). status: the number gathered, or -1 on a closed drive or when memory
  // is short. Leaves the state as it is.
  void gatherDeletedEntries(DeletedEntries& out, std::int32_t& status);

  // claimed[c] != 0 when cluster c lies in the chain that a deleted entry of the open drive
  // claims (claims/claims.h), the clusters a write should spare. status: the number of such
  // clusters, or -1 on a closed drive.
  void claimedClusters(std::vector<std::uint8_t>& claimed, std::int32_t& status);

  // The long name of the deleted entry at chunkSector and offset (disk/long_names.h): name in
  // UCS-2 and the lost first character that its checksum gives. status 0, or -1 when the entry
  // has no sound long name before it in its directory cluster (or the drive is closed).
  void longNameOfEntry(const std::int32_t& chunkSector, const std::int32_t& offset, std::u16string& name,
                       std::uint8_t& firstCharacter, std::int32_t& status);

  // ---- the FAT backup file TRAMBIN<d>.FAT: the raw bytes of FAT copy 1, in the drive's root ----

  void attachFileServices(platform::FileServices& files);
  // Where the restores whose chain was a guess are kept (claims/guess_log.h); nullptr: in memory for
  // the session. The log must outlive its use here.
  void useGuessLog(GuessLog* log);
  // Closed -> Closed: loads FAT copy 1 of the drive of letter and writes it into the backup
  // file, all in one transaction (a failed save leaves the volume as it was, a backup file that
  // was there included). A file that is there is overwritten in place. New clusters of the file
  // leave the clusters c with spare[c] != 0 alone while others are free (the clusters that
  // deleted entries claim, disk/claimed_clusters.h); sparedTaken receives those it had to take.
  // status 0 or -1. The drive is closed afterwards: the next open reads the table with the file.
  // progress hears each piece of the file written.
  void saveFatBackup(const std::uint8_t& letter, std::span<const std::uint8_t> spare, std::int32_t& status,
                     std::vector<std::uint32_t>& sparedTaken, const SaveProgress& progress = {});
  // Closed: what saveFatBackup with the same spare would take now (whether the free clusters
  // hold the file, and the spared clusters among them); status 0, or -1 when the drive cannot
  // be read.
  void forecastFatBackup(const std::uint8_t& letter, std::span<const std::uint8_t> spare,
                         platform::ClusterForecast& forecast, std::int32_t& status);
  // Closed: whether saveFatBackup would take clusters it does not have (no backup file, or one
  // shorter than the table) where deleted data may lie (on FAT32 not when they fit above
  // everything ever written, fat_backup.h): only then does the spare set matter. status 0 or -1.
  void fatBackupTakesClusters(const std::uint8_t& letter, bool& takes, std::int32_t& status);
  // Closed: reads the drive's backup file, deletes it and writes the table into every FAT copy
  // (FAT32: those the flags keep mirrored, top four bits kept, the free count set; fat_backup.h);
  // status 0 or -1. Nothing is written unless the file is complete and could be deleted; when a
  // sector write fails, the saved table goes into a new backup file before the status -1.
  void restoreFatFromBackup(const std::uint8_t& letter, std::int32_t& status);

  // ---- a listed entry's data: a deleted entry's is the chain its claim gives ----

  // EntriesListed -> EntryRestored. Writes the entry's claimed chain (disk/volume_claims.h; the
  // plain rule, start cluster and the next free clusters upward, for an entry the gathering did
  // not reach) into every FAT copy and letter into its first byte, all of it one transaction
  // (disk/entry_restore.h says what a directory, a long name and a deleted tree bring back).
  // status 0 or -1; on -1 the volume is as it was.
  void restoreDeletedEntry(const std::uint8_t& letter, const std::int32_t& chunkSector, const std::int32_t& offset,
                           std::int32_t& status);
  // The same, bringing back the files inside whose chain is not determined only when
  // withUndetermined (else they are left deleted, to be restored one by one); brought receives
  // the files inside the trees it restores, by their rating.
  void restoreDeletedEntry(const std::uint8_t& letter, const std::int32_t& chunkSector, const std::int32_t& offset,
                           std::int32_t& status, bool withUndetermined, TreeFiles& brought);
  // EntriesListed. What restoreDeletedEntry of the entry would bring back with it, nothing
  // written: the files inside the deleted directories it restores (its own tree, the trees of
  // the deleted directories above it), by their rating. status 0 or -1.
  void treeFilesOfRestore(const std::int32_t& chunkSector, const std::int32_t& offset, TreeFiles& files,
                          std::int32_t& status);
  // EntriesListed. Block N (from 1) of blockLength bytes (a divisor of the cluster size): follows
  // the chain (live listing) or the claimed chain (deleted listing) from the start cluster in
  // cluster, on FAT copy 1 read again. On success cluster receives the cluster that holds the
  // block and buffer its bytes; on failure blockNumber receives -1 and nothing else changes.
  void readEntryBlock(std::int32_t& cluster, std::span<std::uint8_t> buffer, std::int32_t& blockNumber,
                      const std::int32_t& blockLength);
  // How many clusters (at most limit) the data of an entry listed with startCluster has, on FAT
  // copy 1 read again: the chain as far as it is sound (live listing) or the claimed chain
  // (deleted listing), never more than the volume's data clusters. 0 when
  // the start cluster lies outside the data area or the drive is not in EntriesListed.
  std::uint32_t countEntryClusters(std::int32_t startCluster, std::uint32_t limit);
  // The content check ("JPEG", "PNG", "ZIP", "PDF", "Text") that chose the claimed chain of the
  // deleted entry listed with startCluster; empty when none did or not in a deleted listing.
  std::string_view contentCheckOf(std::int32_t startCluster);

  // The path below the root of the directory whose first sector is firstSector ("\TEXTE\2024",
  // empty for the root), in CP437, found by following each directory's ".." entry up to the root
  // and taking the name under which its parent lists it; the tree's paths are cut to 50
  // characters, this one is whole. Needs an open drive. nullopt when the way up cannot be made
  // out (a broken or looping tree, an unreadable sector).
  std::optional<std::vector<std::uint8_t>> directoryPathOf(std::int32_t firstSector);

 private:
  std::unique_ptr<Drive> drive_;
};

// The values of getDriveParameters in one record; on a closed drive all 0 but
// firstDataSector, -1.
struct DriveParameters {
  std::int32_t dosMajor = 0, dosMinor = 0, bytesPerSector = 0, sectorsPerCluster = 0,
               totalSectors = 0, fatCount = 0, fatType = 0, sectorsPerFat = 0, fatBytes = 0,
               reservedSectors = 0, firstRootSector = 0, rootEntries = 0, firstDataSector = 0;
};
DriveParameters driveParameters(DiskAccess& disk);

}  // namespace disk
