#pragma once
// Every deleted entry of a volume, for the claims (claims/claims.h): gathered from every live
// directory and from the deleted directories that can still be read, with the FAT's free clusters.
//
// Gathered: the deleted entries (E5h) with a start cluster; the live entries whose start cluster
// is free (left behind by another tool); and every entry inside a deleted directory, live-looking
// or not (a tree removed as Windows removes it leaves the entries inside as they were). A deleted
// directory is read when its first cluster is free and begins with a "." entry naming that
// cluster; its further clusters are those its content shows (Drive::foundDirectoryChain, the
// entry's known chain), and so are its subdirectories under the same rule. Long-name entries and volume labels are not entries of their own.
//
// Bounded: each directory cluster is read at most once, so loops and crossed trees end; a
// directory cluster that cannot be read ends that directory.

#include <cstdint>
#include <vector>

#include "claims/claims.h"

namespace disk {

struct GatheredEntry {
  ClaimInput facts;                     // start cluster, size, directory, write date and time
  std::uint32_t chunkSector = 0;        // first sector of the chunk that holds the entry
  std::uint32_t offset = 0;             // byte offset of the entry in that chunk
  std::uint8_t name[11] = {};           // the stored name, first byte included
  std::uint8_t attribute = 0;
  bool markedDeleted = false;           // first byte E5h
  bool insideDeletedDirectory = false;
  // How many clusters the stored start may mean: 1, unless a deletion cleared its high word
  // (Drive::resolveLostHighWords); then 0 (none left: facts.startCluster is 0) or more than one
  // (facts.startCluster is the likeliest; at most 4,096 on a FAT of 2^28 clusters).
  std::uint16_t startCandidates = 1;
  std::int32_t parent = -1;             // inside a deleted directory: that directory's entry
};

struct DeletedEntries {
  std::vector<GatheredEntry> entries;
  std::vector<KnownChain> knownChains;  // by entry, in the entries' order
  std::vector<std::uint8_t> freeMap;    // freeMap[c] != 0: data cluster c is free in the held FAT
  std::uint32_t clusterBytes = 0;
};

// Where the entries' starts lie inside a volume of `clusters` clusters (low > high when none),
// and how many free clusters above the highest their chains can need: one for each entry and
// each cluster of its size.
struct StartSpan {
  std::uint32_t low = 0, high = 0;
  std::uint64_t needed = 0;
};
StartSpan startSpanOf(const DeletedEntries& gathered, std::uint32_t clusters, std::uint32_t clusterBytes);

}  // namespace disk
