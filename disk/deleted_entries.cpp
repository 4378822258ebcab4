#include "disk/deleted_entries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "disk/drive.h"
#include "journal/journal.h"
#include "platform/little_endian.h"
#include "storage/transaction.h"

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
StartSpan startSpanOf(const DeletedEntries& gathered, std::uint32_t clusters, std::uint32_t clusterBytes) {
  StartSpan span{clusters, 0, 0};
  for (const KnownChain& known : gathered.knownChains) {
    const std::uint32_t s = known.entry < gathered.entries.size() ? gathered.entries[known.entry].facts.startCluster : 0;
    if (s < 2 || s >= clusters) continue;
    // A known chain lies inside the span whole (it may have gone round the volume's end).
    for (std::uint32_t c : known.clusters)
      if (c >= 2 && c < clusters) span.low = std::min(span.low, c), span.high = std::max(span.high, c);
  }
  for (const GatheredEntry& e : gathered.entries) {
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
  auto [low, high, needed] = startSpanOf(out, limit, out.clusterBytes);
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
    // Its further clusters where their content shows them.
    if (dir.deleted) foundDirectoryChain(clusterOf(sector));
    const std::uint32_t chunks = chunkLimit(sector);
    for (std::uint32_t k = 0; k < chunks; ++k) {
      if (!inRoot) {
        std::uint32_t cluster = clusterOf(sector);
        if (cluster >= limit || read[cluster]) break;
        read[cluster] = true;
      }
      if ((k > 0 || !dir.deleted) && !readChunk(sector, chunk)) break;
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
        const std::uint32_t next = nextChainCluster(clusterOf(sector));
        if (next == 0) break;
        sector = g.firstSectorOf(next);
      }
    }
  }
  // Held through the claims: without the room left over, where it is more than an eighth.
  if (out.entries.capacity() - out.entries.size() > out.entries.size() / 8) out.entries.shrink_to_fit();
  resolveLostHighWords(out);
  passOverWrittenDirectories(out);
  attachFoundChains(out);
  status = static_cast<std::int32_t>(out.entries.size());
}

// A deleted directory whose first cluster no longer begins with its "." entry was written over:
// restored there it would be no directory (fsck.fat: no valid "." entry). It rates overwritten.
void Drive::passOverWrittenDirectories(DeletedEntries& out) {
  for (GatheredEntry& e : out.entries) {
    const std::uint32_t first = e.facts.startCluster;
    if (!e.markedDeleted || !e.facts.directory || e.startCandidates != 1 || first < 2 ||
        first >= context_.fat.entryCount() || getFatEntry(first).status != FatEntryStatus::Free || beginsWithItsDotEntry(first))
      continue;
    e.facts.startCluster = 0;
    e.startCandidates = 0;
  }
}

// After the starts are settled: a deleted directory's chain is the one its content shows.
void Drive::attachFoundChains(DeletedEntries& out) {
  out.knownChains.clear();
  for (std::uint32_t i = 0; i < out.entries.size(); ++i) {
    const GatheredEntry& e = out.entries[i];
    if (e.facts.directory && e.facts.startCluster >= 2 && e.facts.startCluster < context_.fat.entryCount() &&
        getFatEntry(e.facts.startCluster).status == FatEntryStatus::Free)
      if (std::vector<std::uint32_t> found = foundDirectoryChain(e.facts.startCluster); !found.empty())
        out.knownChains.push_back({i, std::move(found)});
  }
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
  if (directory) std::erase_if(free, [&](std::uint32_t c) { return !beginsWithItsDotEntry(c); });
  return free;
}

// Sorted, and clusters whose first sectors lie within 16 KB of each other in one read: a read
// costs more than the few sectors between them, while reading across wider gaps would read a
// card's whole region where candidates lie every few clusters.
void Drive::readFirstSectors(std::vector<std::uint32_t> clusters) {
  constexpr std::uint32_t runBytes = 512u << 10, gapBytes = 16u << 10;  // a work buffer holds less than 1 MB
  const DriveGeometry& g = context_.geometry;
  std::erase_if(clusters, [&](std::uint32_t c) { return blankClusters_.contains(c); });
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
  const std::uint32_t runSectors = std::max<std::uint32_t>(1, runBytes / g.bytesPerSector);
  const std::uint32_t gapSectors = gapBytes / g.bytesPerSector;
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, std::max<std::uint32_t>(runBytes, g.bytesPerSector))) return;
  for (std::size_t i = 0; i < clusters.size();) {
    const std::uint32_t first = g.firstSectorOf(clusters[i]);
    std::size_t j = i + 1;
    while (j < clusters.size()) {
      const std::uint32_t at = g.firstSectorOf(clusters[j]);
      if (at - first + 1 > runSectors || at - g.firstSectorOf(clusters[j - 1]) > gapSectors) break;
      ++j;
    }
    const std::uint32_t count = g.firstSectorOf(clusters[j - 1]) - first + 1;
    const bool read = readSectors(first, count, {buffer.get(), std::size_t{count} * g.bytesPerSector});
    for (std::size_t k = i; k < j; ++k) {
      const std::uint8_t* s = buffer.get() + std::size_t{g.firstSectorOf(clusters[k]) - first} * g.bytesPerSector;
      // Unreadable counts as not blank: it says nothing about what was written.
      blankClusters_[clusters[k]] = read && (s[0] == 0x00 || s[0] == 0xFF) &&
                                    std::all_of(s, s + g.bytesPerSector, [&](std::uint8_t b) { return b == s[0]; });
    }
    i = j;
  }
}

bool Drive::firstSectorsBlank(std::vector<std::uint32_t> clusters) {
  for (std::uint32_t c : clusters) blankClusters_.erase(c);  // read now: a write may have changed them
  readFirstSectors(clusters);
  return std::all_of(clusters.begin(), clusters.end(), [&](std::uint32_t c) { return blankClusters_[c]; });
}

std::uint32_t Drive::deletedDirectoryStart(std::span<const std::uint8_t> e) {
  const std::uint32_t stored = startClusterOf(e, !context_.geometry.hasFixedRoot());
  if (!mayHaveLostHighWord(e)) return stored;
  const std::vector<std::uint32_t> left = lostHighWordCandidates(stored, true);
  return left.size() == 1 ? left.front() : stored;
}

// Windows, deleting a file on FAT32, clears the high word of its start cluster; Linux and mtools
// keep it. On a volume of more than 65,536 clusters the start of an entry whose high word is 0
// is then low or one of low + 65,536, low + 2 * 65,536 ... Which writer deleted is told by the
// volume's other deleted entries:
// - kept: a deleted entry whose stored high word is not 0 (no writer that clears leaves one);
// - cleared: a deleted directory whose stored cluster lacks its "." entry while a higher one has
//   it (the "." entry names its whole cluster), or, where nothing shows high words kept, a deleted
//   file whose stored start is taken in the FAT while a higher candidate fits.
// A candidate fits when it is free, holds no other entry's standing start claim (a claim by an
// entry written more than staleClaimSeconds before this one does not stand, as in the claims),
// lies inside no other deleted file's claimed chain (its start and the free clusters on up to its
// size), and its first sector was written (not all 00h or FFh); a directory's must begin with its
// own "." entry, on any volume. Only where high words were cleared are a file's candidates looked
// for, and then a stored start that is free and written stays one of them; elsewhere the stored
// start is the start. One candidate left is the start, and settling it may settle others. Of
// several, the likeliest is the one nearest the start of the nearest entry of the same directory
// chunk whose start is known (files written one after another lie side by side), else nearest
// the chunk's own cluster, one that no other entry in doubt took first; a tie goes to the lower.
// None left: the entry rates overwritten (its start 0), unless its free stored start is the
// only trace left, which stays.
void Drive::resolveLostHighWords(DeletedEntries& out) {
  const DriveGeometry& g = context_.geometry;
  const std::uint32_t last = lastUsableCluster(g, context_.fat);
  if (g.hasFixedRoot() || last <= 0xFFFF) return;
  blankClusters_.clear();
  auto holdsData = [](const GatheredEntry& e) { return e.facts.directory || e.facts.size != 0; };
  auto secondsOf = [](const GatheredEntry& e) { return writeSeconds(e.facts.date, e.facts.time); };
  auto isFree = [&](std::uint32_t c) { return c >= 2 && c <= last && getFatEntry(c).status == FatEntryStatus::Free; };
  auto isLost = [](const GatheredEntry& e) { return e.markedDeleted && e.facts.startCluster <= 0xFFFF; };

  bool kept = false;
  std::vector<std::size_t> lostFiles, lostDirectories;  // index into out.entries
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    const GatheredEntry& e = out.entries[i];
    if (e.markedDeleted && e.facts.startCluster > 0xFFFF) kept = true;
    if (holdsData(e) && isLost(e)) (e.facts.directory ? lostDirectories : lostFiles).push_back(i);
  }
  if (lostFiles.empty() && lostDirectories.empty()) return;
  // Files alone, where another deletion kept its high word: the writer keeps them, so none is
  // looked for, and what the others claim is not worked out either.
  if (lostDirectories.empty() && kept) return;

  // The chains the other deleted files claim, by the next-free rule from their starts: merged
  // spans of clusters, sorted. Bounded, so a volume of many large files costs a pass at most.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  std::uint64_t steps = std::uint64_t{last} + 65536;
  auto addSpan = [&](const GatheredEntry& e) {
    const std::uint32_t s = e.facts.startCluster;
    if (e.facts.directory || e.facts.size == 0 || !isFree(s)) return;
    std::uint64_t needed = (std::uint64_t{e.facts.size} + g.clusterBytes() - 1) / g.clusterBytes();
    std::uint32_t c = s;
    for (; c <= last && steps > 0; ++c, --steps)
      if (isFree(c) && --needed == 0) break;
    spans.emplace_back(s, std::min(c, last));
  };
  auto mergeSpans = [&] {
    std::sort(spans.begin(), spans.end());
    std::size_t n = 0;
    for (const auto& span : spans)
      if (n > 0 && span.first <= spans[n - 1].second + 1)
        spans[n - 1].second = std::max(spans[n - 1].second, span.second);
      else
        spans[n++] = span;
    spans.resize(n);
  };
  auto inSpan = [&](std::uint32_t c) {
    auto at = std::upper_bound(spans.begin(), spans.end(), std::make_pair(c, std::numeric_limits<std::uint32_t>::max()));
    return at != spans.begin() && std::prev(at)->second >= c;
  };

  std::unordered_map<std::uint32_t, std::int64_t> claimedAt;  // start -> newest write time claiming it
  auto claim = [&](std::uint32_t cluster, std::int64_t seconds) {
    auto [at, fresh] = claimedAt.try_emplace(cluster, seconds);
    if (!fresh) at->second = std::max(at->second, seconds);
  };
  for (const GatheredEntry& e : out.entries)
    if (holdsData(e) && !isLost(e)) {
      claim(e.facts.startCluster, secondsOf(e));
      addSpan(e);
    }
  mergeSpans();

  // The candidates above a stored start that the FAT and the other entries leave, before any
  // read; for a directory only those beginning with its "." entry.
  // A directory's own "." entry outweighs a file's claim worked out by rule.
  auto higherFree = [&](const GatheredEntry& e) {
    std::vector<std::uint32_t> c;
    for (std::uint32_t k = e.facts.startCluster + 0x10000; k <= last; k += 0x10000)
      if (isFree(k) && (e.facts.directory || !inSpan(k))) c.push_back(k);
    return c;
  };

  bool cleared = false;
  for (std::size_t i : lostDirectories) {
    const GatheredEntry& e = out.entries[i];
    if (!beginsWithItsDotEntry(e.facts.startCluster))
      for (std::uint32_t c : higherFree(e))
        if (beginsWithItsDotEntry(c)) cleared = true;
  }
  if (!cleared && !kept) {
    std::vector<std::uint32_t> wanted;
    std::vector<std::pair<std::size_t, std::uint32_t>> evidence;  // a taken stored start's free candidates
    for (std::size_t i : lostFiles)
      if (!isFree(out.entries[i].facts.startCluster))
        for (std::uint32_t c : higherFree(out.entries[i])) {
          wanted.push_back(c);
          evidence.emplace_back(i, c);
        }
    readFirstSectors(wanted);
    for (const auto& [i, c] : evidence) {
      auto at = claimedAt.find(c);
      if (!blankClusters_[c] && (at == claimedAt.end() || at->second + staleClaimSeconds < secondsOf(out.entries[i])))
        cleared = true;
    }
  }

  // Nothing to look for: the files keep their stored starts, and what they would claim is asked
  // of no one (on a card of lost-looking photos this was most of the step).
  if (lostDirectories.empty() && (!cleared || lostFiles.empty())) return;

  // The entries whose start is looked for, with the candidates the FAT and the content leave;
  // the others keep their stored start and claim it.
  struct Lost {
    std::size_t entry;
    std::int64_t seconds;
    std::vector<std::uint32_t> base;
    bool settled = false;
    std::uint32_t start = 0;  // once settled
  };
  std::vector<Lost> lost;
  for (std::size_t i : lostDirectories) lost.push_back({i, secondsOf(out.entries[i]), {}});
  if (cleared) {
    for (std::size_t i : lostFiles) lost.push_back({i, secondsOf(out.entries[i]), {}});
  } else {
    for (std::size_t i : lostFiles) {
      claim(out.entries[i].facts.startCluster, secondsOf(out.entries[i]));
      addSpan(out.entries[i]);
    }
    mergeSpans();
  }
  if (lost.empty()) return;
  std::vector<std::uint32_t> wanted;
  for (Lost& l : lost) {
    const GatheredEntry& e = out.entries[l.entry];
    if (isFree(e.facts.startCluster)) l.base.push_back(e.facts.startCluster);
    for (std::uint32_t c : higherFree(e)) l.base.push_back(c);
    if (!e.facts.directory) wanted.insert(wanted.end(), l.base.begin(), l.base.end());
  }
  readFirstSectors(wanted);
  for (Lost& l : lost) {
    const GatheredEntry& e = out.entries[l.entry];
    if (e.facts.directory)
      std::erase_if(l.base, [&](std::uint32_t c) { return !beginsWithItsDotEntry(c); });
    else if (std::erase_if(l.base, [&](std::uint32_t c) { return blankClusters_[c]; }) != 0 && l.base.empty() &&
             isFree(e.facts.startCluster))
      l.base.push_back(e.facts.startCluster);
  }

  std::unordered_map<std::uint32_t, std::vector<std::size_t>> byLowWord;  // index into lost
  for (std::size_t k = 0; k < lost.size(); ++k) byLowWord[out.entries[lost[k].entry].facts.startCluster].push_back(k);
  // The candidates of lost entry k that no start claims against it.
  std::vector<std::uint32_t> left;
  auto candidatesOf = [&](std::size_t k) {
    left = lost[k].base;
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
    e.startCandidates = static_cast<std::uint16_t>(std::min<std::size_t>(left.size(), UINT16_MAX));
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
  // Room for every slot of the chunks (up to a million entries; room not written is never touched):
  // no copies as the entries grow.
  out.entries.reserve(std::min<std::size_t>(context_.scannedChunks.size() * (g.clusterBytes() / direntry::size), 1u << 20));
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
  // Held through the claims: without the room left over, where it is more than an eighth.
  if (out.entries.capacity() - out.entries.size() > out.entries.size() / 8) out.entries.shrink_to_fit();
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
    passOverWrittenDirectories(gathered);
    attachFoundChains(gathered);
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
  ContentSources sources;
  sources.read = [this](std::uint32_t cluster, std::span<std::uint8_t> out) { return readCluster(cluster, out); };
  sources.starts = [this](std::uint32_t low, bool directory) { return lostHighWordCandidates(low, directory); };
  sources.free = [this](std::uint32_t cluster) { return getFatEntry(cluster).status == FatEntryStatus::Free; };
  claims.build(std::move(gathered), guesses, sources, checkedChains().refuted);
  return claims;
}

std::vector<std::vector<std::uint32_t>> Drive::standingGuesses() {
  std::vector<std::vector<std::uint32_t>> standing;
  const std::uint32_t limit = lastUsableCluster(context_.geometry, context_.fat) + 1;
  std::vector<std::vector<std::uint32_t>> recorded = guessLog().guesses();
  // Those of earlier sessions, from the journals of the operations not undone.
  platform::JournalDevice* device =
      drives_.journalDevice(platform::Drives::letterToNumber(static_cast<char>(context_.driveLetter)));
  if (platform::JournalStore* store = drives_.journal(); store && device)
    if (const std::optional<std::string> identity = device->journalIdentity())
      for (const std::vector<std::uint8_t>& note : store->committedNotes(*identity))
        if (auto chains = decodeGuessNote(note)) recorded.insert(recorded.end(), chains->begin(), chains->end());
  std::sort(recorded.begin(), recorded.end());
  recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
  for (std::vector<std::uint32_t>& chain : recorded) {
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
