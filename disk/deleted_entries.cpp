#include "disk/deleted_entries.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "disk/drive.h"
#include "platform/little_endian.h"

namespace disk {

namespace {

using platform::load16;
using platform::load32;

constexpr std::uint8_t longNameAttribute = 0x0F;

struct Pending {
  std::uint32_t firstSector;
  bool deleted;  // a deleted directory: its first cluster only
  std::int32_t parent = -1;  // its gathered entry, for a deleted one
};

}  // namespace

void Drive::fillFreeMap(DeletedEntries& out) const {
  const std::uint32_t limit = lastUsableCluster(context_.geometry, context_.fat) + 1;
  out.clusterBytes = context_.geometry.clusterBytes();
  out.freeMap.assign(limit, 0);
  const FatView fat = context_.fat.view();
  std::uint32_t k = 2;
  if (fat.fatType == 16) {
    // A 16-bit entry is free when both its bytes are 0: the held first part word by word.
    const std::uint8_t* p = fat.part1;
    std::uint8_t* free = out.freeMap.data();
    const std::uint32_t held = std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(fat.part1Size / 2));
    // Eight entries at a time: a byte of the map per 16-bit word that is 0.
    for (; k + 8 <= held; k += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, p + 2 * k, 8);
      std::memcpy(&b, p + 2 * k + 8, 8);
      if ((a | b) == 0) {
        std::memset(free + k, 1, 8);
        continue;
      }
      for (std::uint32_t j = 0; j < 8; ++j) free[k + j] = (p[2 * (k + j)] | p[2 * (k + j) + 1]) == 0;
    }
    for (; k < held; ++k) free[k] = (p[2 * k] | p[2 * k + 1]) == 0;
  }
  for (; k < limit; ++k) out.freeMap[k] = fat.get(k).status == FatEntryStatus::Free;
}

// Only the clusters the claims' walks can reach (VolumeClaims::claimsInWindow): from the lowest
// start cluster to as many free clusters above the highest as all entries need and one for each;
// the map shows every other cluster as taken.
void Drive::fillFreeMapAround(DeletedEntries& out) const {
  const std::uint32_t limit = lastUsableCluster(context_.geometry, context_.fat) + 1;
  out.clusterBytes = context_.geometry.clusterBytes();
  out.freeMap.assign(limit, 0);
  std::uint32_t low = limit, high = 0;
  std::uint64_t needed = 0;
  for (const GatheredEntry& e : out.entries) {
    const std::uint32_t s = e.facts.startCluster;
    if (s < 2 || s >= limit) continue;
    low = std::min(low, s);
    high = std::max(high, s);
    needed += 1 + (e.facts.directory ? 1 : (std::uint64_t{e.facts.size} + out.clusterBytes - 1) / out.clusterBytes);
  }
  const FatView fat = context_.fat.view();
  for (std::uint32_t c = low; c <= high && c < limit; ++c) out.freeMap[c] = fat.get(c).status == FatEntryStatus::Free;
  for (std::uint64_t found = 0; ++high < limit && found < needed;)
    found += out.freeMap[high] = fat.get(high).status == FatEntryStatus::Free;
}

void Drive::gatherChunk(std::span<const std::uint8_t> chunk, std::uint32_t sector, bool insideDeleted,
                        std::int32_t parent, DeletedEntries& out) const {
  for (std::uint32_t at = 0; at + direntry::size <= chunk.size(); at += direntry::size) {
    std::span<const std::uint8_t> e = chunk.subspan(at, direntry::size);
    const std::uint8_t first = e[0];
    if (first == direntry::endOfDirectory) return;
    const std::uint8_t attribute = e[direntry::attribute];
    if (first == direntry::dotMark || attribute == longNameAttribute || (attribute & direntry::volumeLabel)) continue;
    const std::uint32_t start = startClusterOf(e, !context_.geometry.hasFixedRoot());
    if (start == 0) continue;
    const bool marked = first == direntry::deletedMark;
    if (!marked && !insideDeleted && getFatEntry(start).status != FatEntryStatus::Free) continue;
    GatheredEntry entry;
    entry.facts = {start, load32(e, direntry::fileSize), (attribute & direntry::directory) != 0, load16(e, direntry::date),
                   load16(e, direntry::time)};
    entry.chunkSector = sector;
    entry.offset = at;
    std::memcpy(entry.name, e.data(), 11);
    entry.attribute = attribute;
    entry.markedDeleted = marked;
    entry.insideDeletedDirectory = insideDeleted;
    entry.parent = parent;
    out.entries.push_back(entry);
  }
}

void Drive::gatherDeletedEntries(DeletedEntries& out, std::int32_t& status) {
  DriveContext& c = context_;
  out = {};
  if (c.state == DriveState::Closed) {
    status = -1;
    return;
  }
  const DriveGeometry& g = c.geometry;
  const std::uint32_t clusterBytes = g.clusterBytes();
  fillFreeMap(out);
  const auto limit = static_cast<std::uint32_t>(out.freeMap.size());
  auto isFree = [&](std::uint32_t cluster) { return cluster >= 2 && cluster < limit && out.freeMap[cluster]; };
  auto clusterOf = [&](std::uint32_t sector) { return (sector - g.firstDataSector) / g.sectorsPerCluster + 2; };

  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, clusterBytes)) {
    status = -1;
    return;
  }
  std::span<std::uint8_t> chunk(buffer.get(), clusterBytes);
  std::vector<bool> read(limit, false);
  // A deleted directory's first cluster, when it still begins with "." naming that cluster.
  auto readableDeletedDirectory = [&](std::uint32_t cluster) {
    return isFree(cluster) && !read[cluster] && beginsWithItsDotEntry(cluster) && readChunk(g.firstSectorOf(cluster), chunk);
  };

  std::vector<Pending> pending{{g.firstRootSector, false, -1}};
  while (!pending.empty()) {
    const Pending dir = pending.back();
    pending.pop_back();
    std::uint32_t sector = dir.firstSector;
    const bool inRoot = sector < g.firstDataSector;
    // A deleted directory is read once its first cluster has shown its "." entry.
    if (dir.deleted && !readableDeletedDirectory(clusterOf(sector))) continue;
    const std::uint32_t chunks = dir.deleted ? 1 : chunkLimit(sector);
    for (std::uint32_t k = 0; k < chunks; ++k) {
      if (!inRoot) {
        std::uint32_t cluster = clusterOf(sector);
        if (cluster >= limit || read[cluster]) break;
        read[cluster] = true;
      }
      if (!dir.deleted && !readChunk(sector, chunk)) break;
      bool ended = false;
      for (std::uint32_t at = 0; at + direntry::size <= clusterBytes; at += direntry::size) {
        std::span<const std::uint8_t> e = chunk.subspan(at, direntry::size);
        const std::uint8_t first = e[0];
        if (first == direntry::endOfDirectory) {
          ended = true;
          break;
        }
        const std::uint8_t attribute = e[direntry::attribute];
        if (first == direntry::dotMark || attribute == longNameAttribute || (attribute & direntry::volumeLabel)) continue;
        const std::uint32_t start = startClusterOf(e, !g.hasFixedRoot());
        if (start == 0) continue;
        const bool marked = first == direntry::deletedMark;
        const bool isDirectory = (attribute & direntry::directory) != 0;
        if (!marked && !dir.deleted && !isFree(start)) {
          if (isDirectory && start >= 2 && start < limit && (load32(e, direntry::fileSize) == 0 || beginsWithItsDotEntry(start)))
            pending.push_back({g.firstSectorOf(start), false, -1});
          continue;
        }
        GatheredEntry entry;
        entry.facts = {start, load32(e, direntry::fileSize), isDirectory, load16(e, direntry::date), load16(e, direntry::time)};
        entry.chunkSector = sector;
        entry.offset = at;
        std::memcpy(entry.name, e.data(), 11);
        entry.attribute = attribute;
        entry.markedDeleted = marked;
        entry.insideDeletedDirectory = dir.deleted;
        entry.parent = dir.parent;
        out.entries.push_back(entry);
        if (isDirectory && isFree(start))
          pending.push_back({g.firstSectorOf(start), true, static_cast<std::int32_t>(out.entries.size() - 1)});
      }
      if (ended || k + 1 == chunks) break;
      // The next chunk: the root's next sectors, or the next cluster of a live directory's chain.
      if (inRoot) {
        sector += g.sectorsPerCluster;
        if (sector >= g.firstDataSector) break;
      } else {
        FatEntry next = getFatEntry(clusterOf(sector));
        if (next.status != FatEntryStatus::Used || next.value < 2) break;
        sector = g.firstSectorOf(next.value);
      }
    }
  }
  status = static_cast<std::int32_t>(out.entries.size());
}

// The chunks the scan noted, read again in the scan's order (a directory's entry before what it
// holds); a chunk that cannot be read now gives nothing.
void Drive::gatherScannedChunks(DeletedEntries& out) {
  const DriveGeometry& g = context_.geometry;
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, g.clusterBytes())) return;
  std::span<std::uint8_t> chunk(buffer.get(), g.clusterBytes());
  std::unordered_map<std::int64_t, std::int32_t> directoryAt;  // place of a gathered directory entry
  for (const DriveContext::ScannedChunk& scanned : context_.scannedChunks) {
    if (!readChunk(scanned.sector, chunk)) continue;
    auto parent = directoryAt.find(scanned.parentPlace);
    const std::size_t first = out.entries.size();
    gatherChunk(chunk, scanned.sector, scanned.insideDeleted, parent == directoryAt.end() ? -1 : parent->second, out);
    for (std::size_t k = first; k < out.entries.size(); ++k)
      if (out.entries[k].facts.directory)
        directoryAt[static_cast<std::int64_t>(std::uint64_t{out.entries[k].chunkSector} << 32 | out.entries[k].offset)] =
            static_cast<std::int32_t>(k);
  }
}

const VolumeClaims& Drive::volumeClaims() {
  VolumeClaims& claims = context_.claims;
  if (claims.worked || context_.state == DriveState::Closed) return claims;
  // The scan gathers as it walks; a scan that did not reach every directory leaves it to be done.
  DeletedEntries gathered;
  if (context_.gatheredAtScan) {
    gatherScannedChunks(gathered);
    fillFreeMapAround(gathered);
  } else {
    std::int32_t status = 0;
    gatherDeletedEntries(gathered, status);
    if (status < 0) gathered = {};
  }
  context_.gatheredAtScan = false;
  context_.scannedChunks.clear();
  claims.build(std::move(gathered));
  return claims;
}

void Drive::claimedClusters(std::vector<std::uint8_t>& claimed, std::int32_t& status) {
  claimed.clear();
  status = -1;
  if (context_.state == DriveState::Closed) return;
  const VolumeClaims& claims = volumeClaims();
  claimed.assign(claims.gathered.freeMap.size(), 0);
  status = 0;
  for (const Claim& claim : claims.claims)
    for (std::uint32_t c : claim.chain)
      if (c < claimed.size() && !claimed[c]) {
        claimed[c] = 1;
        ++status;
      }
}

}  // namespace disk
