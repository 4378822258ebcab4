#pragma once
// Directories read straight from the sectors: the on-disk entry, the lists the callers own, and
// the limits of the walk.
//
// Chosen limits of the tree walk (none of them is a failure; the walk passes the directory over,
// neither listing nor entering it, and counts those of the first two in DirectoryTree::leftOut):
//  - a subdirectory below the 19th level (the walk has 20 levels: the root and 19 below it);
//  - a subdirectory whose path would exceed 79 characters (C:\ and the names with backslashes);
//  - a subdirectory whose first cluster is 0, 1 or beyond the FAT, or is the first cluster of
//    one of its ancestors (a corrupted tree leading back up).
// A directory's chain is followed through its distinct clusters only: a chain that loops is read
// once round (no entry is listed twice), and a link to cluster 0 or 1 ends it. A later chunk that cannot be read ends the directory (its buffer is not
// interpreted again); an unreadable first chunk fails the operation.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/cp437.h"
#include "storage/fat_layout.h"

namespace disk {

namespace direntry = platform::direntry;

// The directory tree of a drive as openDriveAndScanTree fills it: as many directories as the
// count asked for, the lists growing as they fill (the capacity given here is where they start).
struct DirectoryTree {
  explicit DirectoryTree(std::size_t capacity = 256) : paths(capacity), sectors(capacity) {}
  std::int32_t capacity() const { return static_cast<std::int32_t>(paths.size()); }
  std::vector<platform::FixedText<50>> paths;
  std::vector<std::int32_t> sectors;
  // Directories the scan passed over because they lie too deep or their path is too long.
  std::uint32_t leftOut = 0;
};

// How the listing rates an entry (the startStates list of listDirectoryEntries).
namespace startstate {
inline constexpr std::int32_t restorable = 0;   // chain determined, every cluster free
inline constexpr std::int32_t overwritten = -1; // start taken, or the free clusters cannot hold it
inline constexpr std::int32_t live = 1;
inline constexpr std::int32_t fragmented = 2;   // start free, chain one of several: the likeliest
}  // namespace startstate

// The ten parallel entry lists of listDirectoryEntries; element k is the k-th entry listed. The
// lists grow as they fill, up to the count asked for.
struct EntryLists {
  explicit EntryLists(std::size_t capacity = 256)
      : names(capacity), attributes(capacity), dates(capacity), times(capacity), sizes(capacity),
        startClusters(capacity), startSectors(capacity), chunkSectors(capacity), offsets(capacity),
        startStates(capacity) {}
  std::int32_t capacity() const { return static_cast<std::int32_t>(names.size()); }
  void resize(std::size_t capacity) {
    names.resize(capacity), attributes.resize(capacity), dates.resize(capacity), times.resize(capacity);
    sizes.resize(capacity), startClusters.resize(capacity), startSectors.resize(capacity);
    chunkSectors.resize(capacity), offsets.resize(capacity), startStates.resize(capacity);
  }
  std::vector<platform::FixedText<12>> names;      // FOO.TXT, ?OO.TXT (deleted), DOS
  std::vector<platform::FixedText<6>> attributes;  // ADVSHR letters or '-'
  std::vector<std::int32_t> dates;                 // YYYYMMDD
  std::vector<std::int32_t> times;                 // HHMMSS, the last two the two-second count
  std::vector<std::uint32_t> sizes;                // bytes: the whole unsigned 32-bit field
  std::vector<std::int32_t> startClusters;
  std::vector<std::int32_t> startSectors;          // first sector of the start cluster
  std::vector<std::int32_t> chunkSectors;          // first sector of the chunk holding the entry
  std::vector<std::int32_t> offsets;               // byte offset of the entry in that chunk
  std::vector<std::int32_t> startStates;           // startstate
};

struct GatheredEntry;
// Which gathered entries the restore of their deleted directory brings back with it: the
// live-looking ones, and the marked ones of a directory that holds no live-looking entry. mtools
// and Linux mark every entry of a tree they remove, Windows none: in a tree Windows removed, a
// marked entry was deleted before and stays so.
std::vector<bool> broughtWithTheirDirectory(const std::vector<GatheredEntry>& entries);

// Whether a cluster holds a directory's later cluster: sound entries from its first slot on
// (long-name parts, 8.3 entries with sound names, attributes, dates and starts up to
// lastCluster; no "." or ".."; at least one 8.3 entry), then nothing but zeros.
bool soundDirectoryContinuation(std::span<const std::uint8_t> cluster, std::uint32_t lastCluster, bool fat32);
// How many free clusters a deleted directory's chain is searched over for each further cluster.
inline constexpr std::uint32_t continuationSearch = 16384;

// The display name of an entry's 11 name bytes: bytes of 20h or less left out, a full stop after
// the eighth position, none at the end; in deleted form the first byte reads '?'. Returns the
// length (at most 12) written to out.
std::size_t displayName(std::span<const std::uint8_t> entry, bool deletedForm, std::span<std::uint8_t, 12> out);

// The packed date YYYYMMDD and time HHMMSS (seconds as the two-second count) of an entry.
std::int32_t packedDate(std::uint16_t dateWord);
std::int32_t packedTime(std::uint16_t timeWord);

}  // namespace disk
