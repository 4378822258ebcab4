#include "disk/deleted_entries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "disk/drive.h"
#include "platform/little_endian.h"

namespace disk {

namespace {

using platform::load16;
using platform::load32;

constexpr std::uint8_t longNameAttribute = 0x0F;

ClaimInput factsOf(std::span<const std::uint8_t> e, std::uint32_t start) {
  return {start,
          load32(e, direntry::fileSize),
          (e[direntry::attribute] & direntry::directory) != 0,
          load16(e, direntry::date),
          load16(e, direntry::time),
          load16(e, direntry::createdDate),
          load16(e, direntry::createdTime),
          e[direntry::createdCentiseconds]};
}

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
StartSpan startSpanOf(const std::vector<GatheredEntry>& entries, std::uint32_t clusters, std::uint32_t clusterBytes) {
  StartSpan span{clusters, 0, 0};
  for (const GatheredEntry& e : entries) {
    const std::uint32_t s = e.facts.startCluster;
    if (s < 2 || s >= clusters) continue;
    span.low = std::min(span.low, s);
    span.high = std::max(span.high, s);
    span.needed += 1 + (e.facts.directory  ? 1
                        : clusterBytes == 0 ? 0
                                            : (std::uint64_t{e.facts.size} + clusterBytes - 1) / clusterBytes);
  }
  return span;
}

void Drive::fillFreeMapAround(DeletedEntries& out) const {
  const std::uint32_t limit = lastUsableCluster(context_.geometry, context_.fat) + 1;
  out.clusterBytes = context_.geometry.clusterBytes();
  out.freeMap.assign(limit, 0);
  auto [low, high, needed] = startSpanOf(out.entries, limit, out.clusterBytes);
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
    entry.facts = factsOf(e, start);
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
        entry.facts = factsOf(e, start);
        entry.chunkSector = sector;
        entry.offset = at;
        std::memcpy(entry.name, e.data(), 11);
        entry.attribute = attribute;
        entry.markedDeleted = marked;
        entry.insideDeletedDirectory = dir.deleted;
        entry.parent = dir.parent;
        out.entries.push_back(entry);
        if (const std::uint32_t first = marked && isDirectory ? deletedDirectoryStart(e) : start; isDirectory && isFree(first))
          pending.push_back({g.firstSectorOf(first), true, static_cast<std::int32_t>(out.entries.size() - 1)});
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
  resolveLostHighWords(out);
  status = static_cast<std::int32_t>(out.entries.size());
}

bool Drive::mayHaveLostHighWord(std::span<const std::uint8_t> e) const {
  return !context_.geometry.hasFixedRoot() && e[0] == direntry::deletedMark &&
         (e[direntry::startClusterHigh] | e[direntry::startClusterHigh + 1]) == 0 &&
         lastUsableCluster(context_.geometry, context_.fat) > 0xFFFF;
}

std::vector<std::uint32_t> Drive::lostHighWordCandidates(std::uint32_t low, bool directory) {
  const std::uint32_t last = lastUsableCluster(context_.geometry, context_.fat);
  std::vector<std::uint32_t> free;
  for (std::uint32_t c = low; c <= last; c += 0x10000)
    if (c >= 2 && getFatEntry(c).status == FatEntryStatus::Free) free.push_back(c);
  if (free.size() <= 1) return free;
  if (directory) {
    std::vector<std::uint32_t> dotted;
    for (std::uint32_t c : free)
      if (beginsWithItsDotEntry(c)) dotted.push_back(c);
    if (dotted.size() == 1) return dotted;
    return free;
  }
  // A card is mostly clusters that were never written: a file does not begin in one of those
  // while another candidate holds data.
  std::vector<std::uint32_t> written;
  for (std::uint32_t c : free)
    if (!blankCluster(c)) written.push_back(c);
  return written.empty() ? free : written;
}

bool Drive::blankCluster(std::uint32_t cluster) {
  if (auto known = blankClusters_.find(cluster); known != blankClusters_.end()) return known->second;
  const DriveGeometry& g = context_.geometry;
  std::vector<std::uint8_t> sector;
  bool blank = false;
  if (obtainBuffer(sector, g.bytesPerSector) && readSectors(g.firstSectorOf(cluster), 1, sector))
    blank = (sector.front() == 0x00 || sector.front() == 0xFF) &&
            std::all_of(sector.begin(), sector.end(), [&](std::uint8_t b) { return b == sector.front(); });
  blankClusters_.emplace(cluster, blank);
  return blank;
}

std::uint32_t Drive::deletedDirectoryStart(std::span<const std::uint8_t> e) {
  const std::uint32_t stored = startClusterOf(e, !context_.geometry.hasFixedRoot());
  if (!mayHaveLostHighWord(e)) return stored;
  const std::vector<std::uint32_t> left = lostHighWordCandidates(stored, true);
  return left.size() == 1 ? left.front() : stored;
}

// Windows, deleting a file on FAT32, clears the high word of its start cluster (Linux and mtools
// keep it). On a volume of more than 65,536 clusters the start of such an entry is then one of
// low, low + 65,536, low + 2 * 65,536 ...: those that are free and that no other entry's start
// claims (a claim by an entry written more than staleClaimSeconds before this one does not stand,
// as in the claims). One left is the start, and settling it may settle others. Of several, the
// likeliest is the one nearest the start of the nearest entry of the same directory chunk whose
// start is known (files written one after another lie side by side), else nearest the chunk's
// own cluster, one that no other entry in doubt took first; a tie goes to the lower.
void Drive::resolveLostHighWords(DeletedEntries& out) {
  const DriveGeometry& g = context_.geometry;
  const std::uint32_t last = lastUsableCluster(g, context_.fat);
  if (g.hasFixedRoot() || last <= 0xFFFF) return;
  blankClusters_.clear();
  auto holdsData = [](const GatheredEntry& e) { return e.facts.directory || e.facts.size != 0; };
  auto secondsOf = [](const GatheredEntry& e) { return writeSeconds(e.facts.date, e.facts.time); };

  // Candidates are worked out again when needed rather than kept: a large card may have a hundred
  // thousand deleted entries with hundreds of candidates each.
  struct Lost {
    std::size_t entry;
    std::int64_t seconds;
    bool settled = false;
    std::uint32_t start = 0;  // once settled
  };
  std::vector<Lost> lost;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> byLowWord;  // index into lost
  std::unordered_map<std::uint32_t, std::int64_t> claimedAt;             // start -> newest write time claiming it
  auto claim = [&](std::uint32_t cluster, std::int64_t seconds) {
    auto [at, fresh] = claimedAt.try_emplace(cluster, seconds);
    if (!fresh) at->second = std::max(at->second, seconds);
  };
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    const GatheredEntry& e = out.entries[i];
    if (!holdsData(e)) continue;
    if (!e.markedDeleted || e.facts.startCluster > 0xFFFF) {
      claim(e.facts.startCluster, secondsOf(e));
      continue;
    }
    byLowWord[e.facts.startCluster].push_back(lost.size());
    lost.push_back({i, secondsOf(e)});
  }
  if (lost.empty()) return;
  // The candidates of lost entry k that no start claims against it.
  std::vector<std::uint32_t> left;
  auto candidatesOf = [&](std::size_t k) {
    const GatheredEntry& e = out.entries[lost[k].entry];
    left = lostHighWordCandidates(e.facts.startCluster, e.facts.directory);
    std::erase_if(left, [&](std::uint32_t c) {
      auto at = claimedAt.find(c);
      return at != claimedAt.end() && at->second + staleClaimSeconds >= lost[k].seconds;
    });
  };

  // A start settled takes a candidate from the entries of the same low word: those are looked at
  // again, within a budget (beyond it, each is looked at once more below, against every start
  // settled by then).
  std::vector<std::size_t> work(lost.size());
  for (std::size_t k = 0; k < lost.size(); ++k) work[k] = lost.size() - 1 - k;
  std::uint64_t budget = 16 * std::uint64_t{lost.size()} + 4096;
  while (!work.empty() && budget > 0) {
    const std::size_t k = work.back();
    work.pop_back();
    --budget;
    if (lost[k].settled) continue;
    candidatesOf(k);
    if (left.size() != 1) continue;
    lost[k].settled = true;
    lost[k].start = left.front();
    claim(left.front(), lost[k].seconds);
    for (std::size_t other : byLowWord[out.entries[lost[k].entry].facts.startCluster])
      if (!lost[other].settled) work.push_back(other);
  }

  std::unordered_map<std::uint64_t, std::size_t> lostAt;  // chunk sector << 32 | offset -> index into lost
  for (std::size_t k = 0; k < lost.size(); ++k)
    lostAt[std::uint64_t{out.entries[lost[k].entry].chunkSector} << 32 | out.entries[lost[k].entry].offset] = k;
  std::unordered_map<std::size_t, std::uint32_t> settledStart;  // index into lost -> its one start
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint32_t held = 0;  // the sector of the chunk in buffer, 0 for none
  auto nearestKnownStart = [&](const GatheredEntry& e) -> std::int64_t {
    const std::uint32_t own = (e.chunkSector - g.firstDataSector) / g.sectorsPerCluster + 2;
    if (held != e.chunkSector) {
      held = 0;
      if (!obtainBuffer(buffer, g.clusterBytes()) || !readChunk(e.chunkSector, {buffer.get(), g.clusterBytes()})) return own;
      held = e.chunkSector;
    }
    const std::uint32_t slots = g.clusterBytes() / direntry::size;
    std::int64_t best = own, bestDistance = std::numeric_limits<std::int64_t>::max();
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      std::span<const std::uint8_t> other(buffer.get() + slot * direntry::size, direntry::size);
      if (other[0] == direntry::endOfDirectory) break;
      const std::uint8_t attribute = other[direntry::attribute];
      if (other[0] == direntry::dotMark || attribute == longNameAttribute || (attribute & direntry::volumeLabel)) continue;
      std::uint32_t start = startClusterOf(other, true);
      if (auto at = lostAt.find(std::uint64_t{e.chunkSector} << 32 | slot * direntry::size); at != lostAt.end()) {
        auto found = settledStart.find(at->second);
        start = found == settledStart.end() ? 0 : found->second;
      }
      const std::int64_t distance = std::abs(static_cast<std::int64_t>(slot) - static_cast<std::int64_t>(e.offset / direntry::size));
      if (start >= 2 && distance != 0 && distance < bestDistance) {
        best = start;
        bestDistance = distance;
      }
    }
    return best;
  };
  // The settled and the empty first, so that the likeliest of the rest can see their neighbours'.
  // Entries in doubt that share a low word then take different candidates while there are
  // enough: two of them cannot both start at one cluster.
  std::unordered_set<std::uint32_t> chosen;
  std::vector<std::size_t> inDoubt;
  for (std::size_t k = 0; k < lost.size(); ++k) {
    GatheredEntry& e = out.entries[lost[k].entry];
    if (lost[k].settled)
      left.assign(1, lost[k].start);  // its own claim is among those that stand now
    else
      candidatesOf(k);
    e.startCandidates = static_cast<std::uint32_t>(left.size());
    if (left.size() > 1) {
      inDoubt.push_back(k);
      continue;
    }
    e.facts.startCluster = left.empty() ? 0 : left.front();
    if (left.empty()) continue;
    settledStart[k] = left.front();
    chosen.insert(left.front());
  }
  for (std::size_t k : inDoubt) {
    GatheredEntry& e = out.entries[lost[k].entry];
    candidatesOf(k);
    const std::int64_t near = nearestKnownStart(e);
    auto better = [&](std::uint32_t a, std::uint32_t b) {
      if (chosen.contains(a) != chosen.contains(b)) return !chosen.contains(a);
      return std::abs(std::int64_t{a} - near) < std::abs(std::int64_t{b} - near);
    };
    e.facts.startCluster = *std::min_element(left.begin(), left.end(), better);
    chosen.insert(e.facts.startCluster);
  }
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
  const std::vector<std::vector<std::uint32_t>> guesses = standingGuesses();
  if (context_.gatheredAtScan) {
    gatherScannedChunks(gathered);
    resolveLostHighWords(gathered);
    // A guess's clusters and their neighbours lie wherever it was restored.
    if (guesses.empty()) fillFreeMapAround(gathered);
    else fillFreeMap(gathered);
  } else {
    std::int32_t status = 0;
    gatherDeletedEntries(gathered, status);
    if (status < 0) gathered = {};
  }
  context_.gatheredAtScan = false;
  context_.scannedChunks.clear();
  claims.build(std::move(gathered), guesses);
  return claims;
}

std::vector<std::vector<std::uint32_t>> Drive::standingGuesses() {
  std::vector<std::vector<std::uint32_t>> standing;
  const std::uint32_t limit = lastUsableCluster(context_.geometry, context_.fat) + 1;
  for (std::vector<std::uint32_t>& chain : guessLog().guesses()) {
    bool linked = !chain.empty();
    for (std::size_t k = 0; linked && k < chain.size(); ++k) {
      const FatEntry entry = chain[k] >= 2 && chain[k] < limit ? getFatEntry(chain[k]) : FatEntry{};
      linked = k + 1 < chain.size() ? entry.status == FatEntryStatus::Used && entry.value == chain[k + 1]
                                    : entry.status == FatEntryStatus::EndOfChain;
    }
    if (linked) standing.push_back(std::move(chain));
  }
  return standing;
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
