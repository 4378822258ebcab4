#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// Undelete of a listed entry in place, and reading one block of an entry's data. Both take the
// data of a deleted entry to be its start cluster followed by the next free clusters upward.
//
//   restoreDeletedEntry(letter, chunkSector, offset)
//       EntriesListed -> EntryRestored. Writes the entry's claimed chain (one cluster for a
//       directory; none for size 0) into every FAT copy, then letter into the entry's first
//       byte; all of it one transaction. letter is 'A'-'Z', or the lost first character that
//       the entry's long name shows (disk/long_names.h): typing that one restores the long-name
//       entries too (its parts may begin in the directory's cluster before). A directory brings
//       back its whole chain (the one its content shows, Drive::foundDirectoryChain) and, depth
//       first, every entry in it whose chain is there (disk::broughtWithTheirDirectory: the
//       live-looking ones, whose data is gone are marked deleted, and the marked ones of a tree
//       mtools or Linux removed, each under the first character its long name gives, else "_",
//       else a letter, so that no two 8.3 names of a directory are the same); a restored
//       directory entry gets size 0. An entry inside a deleted directory first brings back the
//       deleted directories above it, with their live-looking entries only. The files inside
//       whose chain is undetermined come back only withUndetermined (else they are marked
//       deleted); brought counts the files inside by rating. A
//       claim rated overwritten, a chain not free, a live entry of the same name in the chunk
//       or a failed write fails with the volume as it was.
//   readEntryBlock(startCluster, buffer, blockNumber, blockLength)
//       EntriesListed. Block N (from 1) of blockLength bytes (a divisor of the cluster size):
//       follows the chain (live listing) or the free-cluster rule (deleted listing) from the
//       start cluster, on FAT copy 1 read again. On success buffer receives the block's bytes
//       and the cluster that holds them is returned; on failure nothing changes.
//
// Chains and free-cluster searches stay within the volume's data clusters (and the FAT held),
// so a rebuilt chain never names a cluster the volume does not have.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace disk {

class Drive;
struct DriveGeometry;
struct TreeFiles;
struct FatTable;

// The operations of DiskAccess of the same name, their results returned (DiskAccess writes them
// back into its arguments): whether the entry came back; the files a restore would bring, nullopt
// when no listing is open; the cluster that holds the block, nullopt on failure; the deleted
// entry's long name, nullopt when it has none.
bool restoreDeletedEntry(Drive& disk, std::uint8_t letter, std::int32_t chunkSector, std::int32_t offset,
                         bool withUndetermined = true, TreeFiles* brought = nullptr);
std::optional<TreeFiles> treeFilesOfRestore(Drive& disk, std::int32_t chunkSector, std::int32_t offset);
std::optional<std::uint32_t> readEntryBlock(Drive& disk, std::int32_t startCluster, std::span<std::uint8_t> buffer,
                                            std::int32_t blockNumber, std::int32_t blockLength);

// The long name of the entry at offset of a directory chunk (chunk: its bytes from the chunk's
// start, at least as far as the entry), the entry live or deleted: a live one's counts only when
// the checksum gives its own first character. It may begin in the directory's chunk before
// (Drive::directoryChunkBefore from directorySector, read only when the name reaches the chunk's
// start); a name cut short is never taken.
struct EntryLongName {
  std::u16string name;
  std::uint8_t firstCharacter = 0;
  // Where its parts lie (chunk sector, offset), ordinal 1 first.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parts;
};
std::optional<EntryLongName> entryLongName(Drive& disk, std::span<const std::uint8_t> chunk, std::uint32_t chunkSector,
                                           std::uint32_t offset, std::uint32_t directorySector);
// DiskAccess::longNameOfEntry (see above).
std::optional<EntryLongName> longNameOfEntry(Drive& disk, std::int32_t chunkSector, std::int32_t offset);

// How many clusters (at most limit) the data of an entry listed with startCluster has, on FAT
// copy 1 read again: the chain as far as it is sound (live listing) or the claimed chain
// (deleted listing), never more than the volume's data clusters. 0 when the
// start cluster lies outside the data area or the drive is not in EntriesListed.
std::uint32_t countEntryClusters(Drive& disk, std::int32_t startCluster, std::uint32_t limit);

// ---- steps ----

// The highest cluster a chain may use: the last data cluster of the volume, the last entry the
// held FAT addresses, and below the reserved values, whichever is least. 1 when there is none.
std::uint32_t lastUsableCluster(const DriveGeometry& geometry, const FatTable& fat);

// Where block n of length bytes lies: the 1-based index of the entry's cluster and the offset
// in it. length must divide clusterBytes.
struct BlockPlace {
  std::uint32_t clusterIndex = 0;
  std::uint32_t offset = 0;
};
BlockPlace blockPlace(std::uint32_t blockNumber, std::uint32_t length, std::uint32_t clusterBytes);

}  // namespace disk
