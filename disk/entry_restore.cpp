// Undelete in place and block reading.

#include "disk/entry_restore.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "claims/content_checks.h"
#include "disk/drive.h"
#include "disk/long_names.h"
#include "journal/critical_section.h"
#include "storage/fat_volume.h"
#include "platform/little_endian.h"
#include "storage/transaction.h"

namespace disk {

namespace {

using platform::load16;
using platform::load32;

// The first free cluster above current, or 0 when there is none up to last.
std::uint32_t nextFreeAbove(const FatTable& fat, std::uint32_t current, std::uint32_t last) {
  for (std::uint32_t c = current + 1; c <= last; ++c)
    if (fat.get(c).status == FatEntryStatus::Free) return c;
  return 0;
}

// Reads the FAT copy at firstSector into the held table; part1's first word 0 means unreadable.
bool readFatCopyAt(Drive& disk, std::uint32_t firstSector) {
  FatTable& fat = disk.context().fat;
  const DriveGeometry& g = disk.context().geometry;
  fat.part1[0] = fat.part1[1] = 0;
  if (!disk.readSectors(firstSector, g.fatPart1Sectors, fat.part1)) return false;
  if (fat.part1[0] == 0 && fat.part1[1] == 0) return false;
  return g.fatPart2Sectors == 0 || disk.readSectors(firstSector + g.fatPart1Sectors, g.fatPart2Sectors, fat.part2);
}

// The cluster after current in the entry's data: the chain's next link in a live listing, the
// next free cluster above in a deleted one. 0 when there is none within last.
std::uint32_t nextDataCluster(const DriveContext& c, std::uint32_t current, std::uint32_t last) {
  if (c.mode == 0) return nextFreeAbove(c.fat, current, last);
  FatEntry e = c.fat.get(current);
  if (e.status != FatEntryStatus::Used || e.value < 2 || e.value > last) return 0;
  return e.value;
}

// Writes the sectors from first on where after differs from before, runs of neighbours at
// once: a restore changes a few entries of a cluster of many sectors.
bool writeChangedSectors(Drive& disk, std::uint32_t first, std::span<const std::uint8_t> before,
                         std::span<const std::uint8_t> after) {
  const std::uint32_t size = disk.context().geometry.bytesPerSector;
  const auto count = static_cast<std::uint32_t>(after.size() / size);
  auto changed = [&](std::uint32_t k) {
    return !std::equal(after.begin() + std::ptrdiff_t{k} * size, after.begin() + std::ptrdiff_t{k + 1} * size,
                       before.begin() + std::ptrdiff_t{k} * size);
  };
  for (std::uint32_t k = 0; k < count;) {
    if (!changed(k)) {
      ++k;
      continue;
    }
    std::uint32_t end = k + 1;
    while (end < count && changed(end)) ++end;
    if (!disk.writeSectors(first + k, end - k, after.subspan(std::size_t{k} * size))) return false;
    k = end;
  }
  return true;
}

// Writes the sectors of the held table that hold the chains' entries into the copy at
// firstSector, runs of neighbours at once: on FAT32 a copy may be megabytes, a chain a few bytes.
bool writeFatCopyAt(Drive& disk, std::uint32_t firstSector, const std::vector<std::vector<std::uint32_t>>& chains) {
  const FatTable& fat = disk.context().fat;
  const DriveGeometry& g = disk.context().geometry;
  const platform::FatCodec codec = fat.codec();
  std::vector<std::uint32_t> dirty;
  for (const auto& chain : chains)
    for (std::uint32_t cluster : chain) {
      const std::uint64_t at = codec.byteOffset(cluster);
      dirty.push_back(static_cast<std::uint32_t>(at / g.bytesPerSector));
      dirty.push_back(static_cast<std::uint32_t>((at + codec.windowBytes() - 1) / g.bytesPerSector));
    }
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  // The split at byte 65,536 falls on a sector boundary: a run stays inside one part.
  for (std::size_t k = 0; k < dirty.size();) {
    std::size_t end = k + 1;
    const bool inPart2 = dirty[k] >= g.fatPart1Sectors;
    while (end < dirty.size() && dirty[end] == dirty[end - 1] + 1 && (dirty[end] >= g.fatPart1Sectors) == inPart2) ++end;
    const std::uint32_t first = dirty[k], count = static_cast<std::uint32_t>(end - k);
    if (first + count > g.fatPart1Sectors + g.fatPart2Sectors) return false;
    const std::vector<std::uint8_t>& part = inPart2 ? fat.part2 : fat.part1;
    const std::size_t from = std::size_t{inPart2 ? first - g.fatPart1Sectors : first} * g.bytesPerSector;
    // A FAT12 entry across a sector boundary may leave one of its two sectors as it was.
    std::vector<std::uint8_t> before(std::size_t{count} * g.bytesPerSector);
    if (!disk.readSectors(firstSector + first, count, before) ||
        !writeChangedSectors(disk, firstSector + first, before, std::span(part).subspan(from, before.size())))
      return false;
    k = end;
  }
  return true;
}

// What one restore writes: chains into every FAT copy, then changes to directory entries.
struct EntryChange {
  std::uint32_t chunkSector = 0;
  std::uint32_t offset = 0;
  std::uint8_t firstByte = 0;
  bool clearSize = false;            // a restored directory entry
  std::uint32_t startCluster = 0;    // FAT32: written back whole (both words); 0 leaves them
  bool firstByteOnly = false;        // a long name's part: its ordinal, or E5h
};

using PartPlaces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct RestorePlan {
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<bool> guessed;  // per chain: not Determined by the claims
  std::vector<EntryChange> changes;
};

// Reads the chunk at sector (a cluster's worth of sectors).
bool readChunkAt(Drive& disk, std::uint32_t sector, std::vector<std::uint8_t>& chunk) {
  const DriveGeometry& g = disk.context().geometry;
  return Drive::obtainBuffer(chunk, g.clusterBytes()) && disk.readSectors(sector, g.sectorsPerCluster, chunk);
}

std::uint32_t clustersOf(const DriveGeometry& g, std::span<const std::uint8_t> entry) {
  const std::uint32_t size = load32(entry, direntry::fileSize), clusterBytes = g.clusterBytes();
  return (entry[direntry::attribute] & direntry::directory) ? 1 : size / clusterBytes + (size % clusterBytes != 0);
}

// The chain of the plain rule: the start cluster, then the next free clusters upward.
std::optional<std::vector<std::uint32_t>> nextFreeChain(const DriveContext& c, std::uint32_t start, std::uint32_t n) {
  const std::uint32_t last = lastUsableCluster(c.geometry, c.fat);
  if (start < 2 || start > last) return std::nullopt;
  std::vector<std::uint32_t> chain{start};
  while (chain.size() < n) {
    std::uint32_t next = nextFreeAbove(c.fat, chain.back(), last);
    if (next == 0) return std::nullopt;
    chain.push_back(next);
  }
  return chain;
}

// A name for an entry: its first byte and the long name's parts that come back with it.
struct Naming {
  std::uint8_t firstByte = 0;
  PartPlaces parts;
};

class Planner {
 public:
  static constexpr std::size_t maxTreeDepth = 32;

  // typed: the entry the user chose, under the name typed, in the directory at listedSector.
  Planner(Drive& disk, const VolumeClaims& claims, bool withUndetermined, std::int64_t typed, Naming typedName,
          std::uint32_t listedSector)
      : disk_(disk), claims_(claims), fat32_(!disk.context().geometry.hasFixedRoot()), withUndetermined_(withUndetermined),
        typed_(typed), typedName_(std::move(typedName)), listedSector_(listedSector),
        brought_(broughtWithTheirDirectory(claims.gathered.entries)) {}

  // The typed entry restored, after the deleted directories above it: each of those brings back
  // the live-looking entries of its tree, which must not name freed clusters; the marked ones come
  // back only with a directory restored by its own letter.
  bool plan() {
    std::vector<std::int64_t> above;
    for (std::int32_t p = entry(typed_).parent; p >= 0 && above.size() <= claims_.gathered.entries.size(); p = entry(p).parent)
      above.push_back(p);
    for (auto a = above.rbegin(); a != above.rend(); ++a)
      if (!changeOf_.contains(*a)) {
        std::optional<Naming> naming = nameFor(*a);
        if (!naming || !restoreTree(*a, std::move(*naming), 0, false)) return false;
      }
    return changeOf_.contains(typed_) || restoreTree(typed_, typedName_, 0, true);
  }

  RestorePlan result;
  TreeFiles files;  // inside the trees restored

 private:
  const GatheredEntry& entry(std::int64_t i) const { return claims_.gathered.entries[static_cast<std::size_t>(i)]; }
  const Claim& claim(std::int64_t i) const { return claims_.claims[static_cast<std::size_t>(i)]; }

  bool restoreOne(std::int64_t i, const Naming& naming) {
    if (claims_.startStateOf(i) == startstate::overwritten || changeOf_.contains(i)) return false;
    const bool refuted = refutedByContent(i);
    // The file chosen by its promise is not written on a chain its bytes refute: its row says
    // "fragmentiert?" from now on, and its letter then restores it as the guess it is.
    if (refuted && i == typed_) return false;
    const GatheredEntry& e = entry(i);
    if (!claim(i).chain.empty()) {
      result.chains.emplace_back(claim(i).chain);
      result.guessed.push_back(claim(i).verdict != ClaimVerdict::Determined || refuted);
    }
    changeOf_[i] = result.changes.size();
    result.changes.push_back({e.chunkSector, e.offset, naming.firstByte, e.facts.directory,
                              !fat32_ ? 0 : claim(i).chain.empty() ? e.facts.startCluster : claim(i).chain.front()});
    // Ordinal 1 nearest the 8.3 entry, the last part marked.
    for (std::size_t k = 0; k < naming.parts.size(); ++k)
      result.changes.push_back({naming.parts[k].first, naming.parts[k].second,
                                static_cast<std::uint8_t>((k + 1) | (k + 1 == naming.parts.size() ? 0x40 : 0)), false, 0,
                                true});
    return true;
  }

  // A directory brings back, depth first, every entry inside whose data is there, live-looking
  // (Windows' removal) or marked deleted (mtools', Linux'); a live-looking one whose data is not
  // is marked deleted, so that no live entry names taken clusters.
  bool restoreTree(std::int64_t i, Naming naming, std::size_t depth, bool withMarked) {
    if (!restoreOne(i, naming)) return false;
    if (!entry(i).facts.directory) return true;
    // Live-looking entries first: they keep their names, and the marked ones are named around them.
    for (const bool marked : {false, true})
      for (std::size_t j = 0; j < claims_.gathered.entries.size(); ++j) {
        const GatheredEntry& inside = claims_.gathered.entries[j];
        const auto at = static_cast<std::int64_t>(j);
        if (inside.parent != i || inside.markedDeleted != marked || changeOf_.contains(at) ||
            (at != typed_ && (!brought_[j] || (marked && !withMarked))))
          continue;
        std::int32_t state = claims_.startStateOf(at);
        if (state == startstate::restorable && refutedByContent(at)) state = startstate::fragmented;
        if (!inside.facts.directory && state != startstate::overwritten)
          ++(state == startstate::restorable ? files.determined : files.undetermined);
        // Deeper than any walk goes (a crafted volume): what lies there stays deleted; so does
        // what the user leaves to be restored one by one.
        const bool wanted = at == typed_ || (depth + 1 < maxTreeDepth && state != startstate::overwritten &&
                                             (state != startstate::fragmented || withUndetermined_));
        bool restored = false;
        if (wanted) {
          std::optional<Naming> name = at == typed_ ? typedName_ : marked ? nameFor(at) : Naming{inside.name[0], {}};
          restored = name && restoreTree(at, std::move(*name), depth + 1, withMarked || at == typed_);
        }
        if (!restored && !marked) markDeleted(at);
      }
    return true;
  }

  // Whether the bytes of a promised file's chain break its own format (claims/content_checks.h):
  // a file whose entry is gone lay between its clusters. The drive keeps what was found
  // (Drive::checkedChains): a refuted chain is no promise from then on, a sound one is not read
  // again (the count before a tree restore and the restore read each file once). Files are read
  // up to contentCheckBudget a plan.
  bool refutedByContent(std::int64_t i) {
    const Claim& c = claim(i);
    const GatheredEntry& e = entry(i);
    if (c.verdict != ClaimVerdict::Determined || e.facts.directory || c.chain.empty()) return false;
    const std::vector<std::uint32_t> chain(c.chain);
    Drive::CheckedChains& checked = disk_.checkedChains();
    if (checked.sound.contains(chain)) return false;
    if (std::find(checked.refuted.begin(), checked.refuted.end(), chain) != checked.refuted.end()) return true;
    if (checkedBytes_ + e.facts.size > contentCheckBudget) return false;
    checkedBytes_ += e.facts.size;
    ChainBytes bytes(chain, disk_.context().geometry.clusterBytes(), e.facts.size,
                     [this](std::uint32_t cluster, std::span<std::uint8_t> out) { return disk_.readCluster(cluster, out); });
    if (checkContent(bytes).verdict != ContentVerdict::Invalid) {
      if (!bytes.failed()) checked.sound.insert(chain);
      return false;
    }
    checked.refuted.push_back(chain);
    foundRefuted = true;
    return true;
  }

  // A live-looking entry left out: E5h, its long name's parts with it.
  void markDeleted(std::int64_t i) {
    const GatheredEntry& e = entry(i);
    result.changes.push_back({e.chunkSector, e.offset, direntry::deletedMark});
    if (std::optional<EntryLongName> name = longNameOf(i))
      for (const auto& [sector, offset] : name->parts) result.changes.push_back({sector, offset, direntry::deletedMark, false, 0, true});
  }

  // The first sector of the directory that holds entry i; 0 when not known.
  std::uint32_t directorySectorOf(std::int64_t i) const {
    const std::int32_t p = entry(i).parent;
    if (p < 0) return i == typed_ ? listedSector_ : 0;
    const std::uint32_t first = claim(p).chain.empty() ? entry(p).facts.startCluster : claim(p).chain.front();
    return disk_.context().geometry.firstSectorOf(first);
  }

  std::optional<EntryLongName> longNameOf(std::int64_t i) {
    const GatheredEntry& e = entry(i);
    std::vector<std::uint8_t> chunk;
    if (!readChunkAt(disk_, e.chunkSector, chunk)) return std::nullopt;
    return entryLongName(disk_, chunk, e.chunkSector, e.offset, directorySectorOf(i));
  }

  // A marked entry's name: the first character its long name gives (with the long name), else
  // "_", else a letter, the first that no other entry of its directory bears; nothing when every
  // one is taken.
  std::optional<Naming> nameFor(std::int64_t i) {
    const GatheredEntry& e = entry(i);
    if (!e.markedDeleted) return Naming{e.name[0], {}};
    std::set<ShortName>& taken = namesIn(e.parent);
    // A tree's top in a live directory: its own chunk is the one looked at.
    if (e.parent < 0) addLiveNames(e.chunkSector, taken);
    ShortName name;
    std::copy_n(e.name, name.size(), name.begin());
    std::optional<EntryLongName> longName = longNameOf(i);
    std::vector<std::uint8_t> candidates;
    if (longName) candidates.push_back(longName->firstCharacter);
    candidates.push_back('_');
    for (std::uint8_t c = 'A'; c <= 'Z'; ++c) candidates.push_back(c);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      name[0] = candidates[k];
      if (!taken.insert(name).second) continue;
      return Naming{name[0], longName && k == 0 ? longName->parts : PartPlaces{}};
    }
    return std::nullopt;
  }

  // The 8.3 names the directory entry d's clusters hold live, and the name typed for an entry in
  // it; -1, the directory listed.
  using ShortName = std::array<std::uint8_t, 11>;
  std::set<ShortName>& namesIn(std::int32_t d) {
    auto [known, added] = namesIn_.try_emplace(d);
    if (!added) return known->second;
    std::set<ShortName>& names = known->second;
    const DriveGeometry& g = disk_.context().geometry;
    std::vector<std::uint32_t> sectors;
    if (d >= 0)
      for (std::uint32_t c : claim(d).chain) sectors.push_back(g.firstSectorOf(c));
    for (std::uint32_t sector : sectors) addLiveNames(sector, names);
    if (entry(typed_).parent == d) {
      ShortName name;
      std::copy_n(entry(typed_).name, name.size(), name.begin());
      name[0] = typedName_.firstByte;
      names.insert(name);
    }
    return names;
  }

  void addLiveNames(std::uint32_t sector, std::set<ShortName>& names) {
    std::vector<std::uint8_t> chunk;
    if (!readChunkAt(disk_, sector, chunk)) return;
    for (std::size_t at = 0; at + direntry::size <= chunk.size(); at += direntry::size) {
      const std::uint8_t* p = chunk.data() + at;
      if (p[0] == direntry::endOfDirectory) break;
      if (p[0] == direntry::deletedMark || p[0] == direntry::dotMark || (p[direntry::attribute] & direntry::volumeLabel)) continue;
      ShortName name;
      std::copy_n(p, name.size(), name.begin());
      names.insert(name);
    }
  }

  Drive& disk_;
  const VolumeClaims& claims_;
  std::map<std::int64_t, std::size_t> changeOf_;  // the change of each entry planned so far
  std::map<std::int32_t, std::set<ShortName>> namesIn_;
  bool fat32_;
  bool withUndetermined_;
  std::int64_t typed_;
  Naming typedName_;
  std::uint32_t listedSector_;
  std::vector<bool> brought_;  // broughtWithTheirDirectory
  std::uint64_t checkedBytes_ = 0;

 public:
  bool foundRefuted = false;  // the claims no longer hold: the drive works them out again
};

bool isLongNameEntry(std::span<const std::uint8_t> e) { return e[direntry::attribute] == 0x0F; }

void applyChange(std::span<std::uint8_t> chunk, const EntryChange& change) {
  auto entry = chunk.subspan(change.offset, direntry::size);
  entry[0] = change.firstByte;
  if (change.firstByteOnly) return;
  if (change.clearSize) std::fill_n(entry.begin() + direntry::fileSize, 4, 0);
  if (change.startCluster != 0) {
    platform::store16(entry.data() + direntry::startCluster, change.startCluster & 0xFFFF);
    platform::store16(entry.data() + direntry::startClusterHigh, change.startCluster >> 16);
  }
}

// The FS information sector after the chains were written: its free count down by the clusters
// they took, its hint at the highest of them (platform::moveFsInfo); unknown where it cannot be
// trusted. A volume without one, or a sector without its signatures, is left alone; false when
// it cannot be read or written (a count left as it was would be wrong).
bool updateFsInfo(Drive& disk, const RestorePlan& plan) {
  const DriveContext& c = disk.context();
  const DriveGeometry& g = c.geometry;
  if (g.hasFixedRoot() || g.fsInfoSector == 0) return true;
  std::vector<std::uint8_t> info;
  if (!Drive::obtainBuffer(info, g.bytesPerSector) || !disk.readSectors(g.fsInfoSector, 1, info)) return false;
  platform::FsInfoChange change;
  for (const auto& chain : plan.chains) {
    change.freeDelta -= static_cast<std::int64_t>(chain.size());
    for (std::uint32_t cluster : chain) change.lastTaken = std::max(change.lastTaken.value_or(0), cluster);
  }
  const std::uint32_t last = lastUsableCluster(g, c.fat);
  if (!platform::moveFsInfo(info, change, last - 1, last)) return true;
  return disk.writeSectors(g.fsInfoSector, 1, info) && disk.drives().resetDisk();
}

// Every chain into every FAT copy kept (on FAT32 only the active one unless the copies are
// mirrored), copy by copy, then the FS information sector, then every changed directory chunk.
bool writePlan(Drive& disk, const RestorePlan& plan) {
  const DriveGeometry& g = disk.context().geometry;
  FatTable& fat = disk.context().fat;
  if (!plan.chains.empty()) {
    if (!fat.held) return false;
    for (std::uint32_t k = 0; k < g.fatCount; ++k) {
      if (!g.mirrored && k != g.activeFat) continue;
      const std::uint32_t first = g.fatCopySector(k);
      if (!readFatCopyAt(disk, first)) return false;
      std::vector<std::vector<std::uint32_t>> written;
      for (const auto& claimed : plan.chains) {
        // A copy that differs from copy 1 where the chain runs gets the plain rule's chain of its own.
        std::vector<std::uint32_t> chain = claimed;
        if (!std::all_of(chain.begin() + 1, chain.end(),
                         [&](std::uint32_t c) { return fat.get(c).status == FatEntryStatus::Free; })) {
          auto own = nextFreeChain(disk.context(), chain.front(), static_cast<std::uint32_t>(chain.size()));
          if (!own) return false;
          chain = std::move(*own);
        }
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
          if (!fat.set(chain[i], chain[i + 1])) return false;
        if (!fat.set(chain.back(), fat.codec().endMark())) return false;
        written.push_back(std::move(chain));
      }
      if (!writeFatCopyAt(disk, first, written)) return false;
      if (!disk.drives().resetDisk()) return false;
    }
    if (!updateFsInfo(disk, plan)) return false;
  }
  std::vector<std::uint32_t> sectors;
  for (const EntryChange& change : plan.changes)
    if (std::find(sectors.begin(), sectors.end(), change.chunkSector) == sectors.end()) sectors.push_back(change.chunkSector);
  std::vector<std::uint8_t> chunk, before;
  for (std::uint32_t sector : sectors) {
    if (!readChunkAt(disk, sector, chunk)) return false;
    before = chunk;
    for (const EntryChange& change : plan.changes)
      if (change.chunkSector == sector) applyChange(chunk, change);
    if (!writeChangedSectors(disk, sector, before, chunk) || !disk.drives().resetDisk()) return false;
  }
  return true;
}

// Every chain within the data clusters, free in the held table, and no cluster twice.
bool soundPlan(const DriveContext& c, const RestorePlan& plan) {
  const std::uint32_t last = lastUsableCluster(c.geometry, c.fat);
  std::vector<std::uint32_t> all;
  for (const auto& chain : plan.chains)
    for (std::uint32_t cluster : chain) {
      if (cluster < 2 || cluster > last || c.fat.get(cluster).status != FatEntryStatus::Free) return false;
      all.push_back(cluster);
    }
  std::sort(all.begin(), all.end());
  return std::adjacent_find(all.begin(), all.end()) == all.end();
}

// Another live entry of the chunk that already bears the name the restore gives.
bool nameTakenInChunk(std::span<const std::uint8_t> chunk, std::uint32_t offset, std::uint8_t firstByte) {
  auto entry = chunk.subspan(offset, direntry::size);
  for (std::uint32_t at = 0; at + direntry::size <= chunk.size(); at += direntry::size) {
    auto other = chunk.subspan(at, direntry::size);
    if (other[0] == direntry::endOfDirectory) break;
    if (at == offset || other[0] == direntry::deletedMark || isLongNameEntry(other) ||
        (other[direntry::attribute] & direntry::volumeLabel))
      continue;
    if (other[0] == firstByte && std::equal(entry.begin() + 1, entry.begin() + 11, other.begin() + 1)) return true;
  }
  return false;
}

}  // namespace

std::optional<EntryLongName> entryLongName(Drive& disk, std::span<const std::uint8_t> chunk, std::uint32_t chunkSector,
                                           std::uint32_t offset, std::uint32_t directorySector) {
  const DriveGeometry& g = disk.context().geometry;
  if (offset % direntry::size != 0 || std::size_t{offset} + direntry::size > chunk.size()) return std::nullopt;
  std::vector<std::uint8_t> directory;
  // Only a name whose parts reach the chunk's first slot may begin in the chunk before.
  bool reachesStart = true;
  for (std::uint32_t at = 0; at < offset && reachesStart; at += direntry::size)
    reachesStart = chunk[at + direntry::attribute] == 0x0F;
  std::uint32_t before = 0;
  if (reachesStart && chunkSector != g.firstRootSector) before = disk.directoryChunkBefore(directorySector, chunkSector);
  if (before != 0 && !readChunkAt(disk, before, directory)) {
    directory.clear();
    before = 0;
  }
  const std::size_t shift = directory.size();
  directory.insert(directory.end(), chunk.begin(), chunk.begin() + offset + direntry::size);
  const std::size_t at = shift + offset;
  const std::uint8_t first = directory[at];
  directory[at] = direntry::deletedMark;
  auto found = recoverLongName(directory, at / direntry::size, (before != 0 ? before : chunkSector) == g.firstRootSector);
  if (!found || (first != direntry::deletedMark && found->firstCharacter != first)) return std::nullopt;
  EntryLongName result{std::move(found->name), found->firstCharacter, {}};
  for (std::size_t k = 1; k <= found->slots; ++k) {
    const std::size_t part = at - k * direntry::size;
    result.parts.emplace_back(part < shift ? before : chunkSector, static_cast<std::uint32_t>(part < shift ? part : part - shift));
  }
  return result;
}

std::uint32_t lastUsableCluster(const DriveGeometry& g, const FatTable& fat) {
  std::uint32_t total = g.totalSectors();
  std::uint32_t dataClusters =
      total > g.firstDataSector && g.sectorsPerCluster != 0 ? (total - g.firstDataSector) / g.sectorsPerCluster : 0;
  std::uint32_t last = dataClusters + 1;
  std::uint32_t entries = fat.entryCount();
  if (entries == 0) return 1;
  last = std::min(last, entries - 1);
  // The bad mark and the end marks above it are never cluster numbers.
  last = std::min<std::uint32_t>(last, fat.codec().badMark() - 1);
  return std::max<std::uint32_t>(last, 1);
}

BlockPlace blockPlace(std::uint32_t blockNumber, std::uint32_t length, std::uint32_t clusterBytes) {
  std::uint64_t p = std::uint64_t{blockNumber} * length;
  std::uint64_t r = p % clusterBytes;
  return {static_cast<std::uint32_t>((p + clusterBytes - 1) / clusterBytes),
          static_cast<std::uint32_t>(r != 0 ? r - length : clusterBytes - length)};
}

bool restoreDeletedEntry(Drive& disk, std::uint8_t letter, std::int32_t chunkSector, std::int32_t offset,
                         bool withUndetermined, TreeFiles* brought) {
  // A SIGTERM or SIGHUP meanwhile ends the program only after every FAT copy and the entry.
  platform::CriticalSection writing;
  DriveContext& c = disk.context();
  if (c.state != DriveState::EntriesListed) return false;
  c.failed = false;
  const DriveGeometry& g = c.geometry;
  std::vector<std::uint8_t> chunk;
  auto sector = static_cast<std::uint32_t>(chunkSector);
  if (!readChunkAt(disk, sector, chunk)) return false;
  std::uint32_t at = static_cast<std::uint16_t>(offset);
  if (at % direntry::size != 0 || at + direntry::size > chunk.size()) return false;
  auto entry = std::span<std::uint8_t>(chunk).subspan(at, direntry::size);
  // A letter, or the character that the entry's long name shows for it: typing that one brings
  // the long name back too.
  const std::uint32_t listed = c.levelFirstSector[0];
  std::optional<EntryLongName> longName = entryLongName(disk, chunk, sector, at, listed);
  Naming typed{letter, longName && longName->firstCharacter == letter ? longName->parts : PartPlaces{}};
  if ((letter < 'A' || letter > 'Z') && typed.parts.empty()) return false;
  if (nameTakenInChunk(chunk, at, letter)) return false;

  RestorePlan plan;
  const VolumeClaims& claims = disk.volumeClaims();
  if (const std::int64_t i = claims.find(sector, at); i >= 0) {
    Planner planner(disk, claims, withUndetermined, i, typed, listed);
    const bool planned = planner.plan();
    if (planner.foundRefuted) disk.forgetClaims();
    if (!planned) return false;
    plan = std::move(planner.result);
    if (brought) *brought = planner.files;
  } else {
    // Not reached by the gathering: the plain rule.
    const std::uint32_t n = clustersOf(g, entry);
    if (n > 0) {
      auto chain = nextFreeChain(c, startClusterOf(entry, !g.hasFixedRoot()), n);
      if (!chain) return false;
      plan.chains.push_back(std::move(*chain));
      plan.guessed.push_back(true);
    }
    const bool directory = (entry[direntry::attribute] & direntry::directory) != 0;
    plan.changes.push_back({sector, at, letter, directory,
                            plan.chains.empty() || g.hasFixedRoot() ? 0 : plan.chains.front().front()});
    for (std::size_t k = 0; k < typed.parts.size(); ++k)
      plan.changes.push_back({typed.parts[k].first, typed.parts[k].second,
                              static_cast<std::uint8_t>((k + 1) | (k + 1 == typed.parts.size() ? 0x40 : 0)), false, 0, true});
  }
  if (!soundPlan(c, plan)) return false;

  // Every FAT copy and every entry in one transaction: a failure anywhere leaves the volume as it
  // was, and the FAT held goes back to the copy 1 it holds again.
  FatTable before = c.fat;
  bool restored;
  {
    platform::Transaction transaction(disk.drives());
    // The guesses go with the operation's journal, so that they stand in later sessions too.
    std::vector<std::vector<std::uint32_t>> guesses;
    for (std::size_t k = 0; k < plan.chains.size(); ++k)
      if (plan.guessed[k]) guesses.push_back(plan.chains[k]);
    if (!guesses.empty()) transaction.setNote(encodeGuessNote(guesses));
    restored = writePlan(disk, plan) && transaction.commit();
  }
  if (!restored) {
    if (disk.drives().journal()) c.fat = std::move(before);
    c.failed = true;
    return false;
  }
  for (std::size_t k = 0; k < plan.chains.size(); ++k)
    if (plan.guessed[k]) disk.guessLog().recordGuess(plan.chains[k]);
  disk.forgetClaims();
  c.state = DriveState::EntryRestored;
  return true;
}

std::optional<TreeFiles> treeFilesOfRestore(Drive& disk, std::int32_t chunkSector, std::int32_t offset) {
  if (disk.context().state != DriveState::EntriesListed) return std::nullopt;
  const VolumeClaims& claims = disk.volumeClaims();
  const std::int64_t i =
      claims.find(static_cast<std::uint32_t>(chunkSector), static_cast<std::uint32_t>(static_cast<std::uint16_t>(offset)));
  if (i < 0) return TreeFiles{};
  Planner planner(disk, claims, true, i, {claims.gathered.entries[static_cast<std::size_t>(i)].name[0], {}},
                  disk.context().levelFirstSector[0]);
  const bool planned = planner.plan();
  // Counted again on the claims that no longer promise the refuted chains (each refuted once).
  if (planner.foundRefuted) {
    disk.forgetClaims();
    return treeFilesOfRestore(disk, chunkSector, offset);
  }
  if (!planned) return TreeFiles{};
  return planner.files;
}

std::optional<EntryLongName> longNameOfEntry(Drive& disk, std::int32_t chunkSector, std::int32_t offset) {
  const DriveGeometry& g = disk.context().geometry;
  if (disk.context().state == DriveState::Closed || offset < 0 || offset % direntry::size != 0 ||
      static_cast<std::uint32_t>(offset) + direntry::size > g.clusterBytes())
    return std::nullopt;
  // The long-name entries stand before the 8.3 entry: the chunk's sectors up to its own.
  const std::uint32_t sectors = static_cast<std::uint32_t>(offset) / g.bytesPerSector + 1;
  std::vector<std::uint8_t> chunk;
  if (!Drive::obtainBuffer(chunk, sectors * g.bytesPerSector) ||
      !disk.readSectors(static_cast<std::uint32_t>(chunkSector), sectors, chunk))
    return std::nullopt;
  auto found = entryLongName(disk, chunk, static_cast<std::uint32_t>(chunkSector), static_cast<std::uint32_t>(offset),
                             disk.context().levelFirstSector[0]);
  if (!found || chunk[static_cast<std::size_t>(offset)] != direntry::deletedMark) return std::nullopt;
  return found;
}

std::optional<std::uint32_t> readEntryBlock(Drive& disk, std::int32_t startCluster, std::span<std::uint8_t> buffer,
                                            std::int32_t blockNumber, std::int32_t blockLength) {
  DriveContext& c = disk.context();
  const DriveGeometry& g = c.geometry;
  auto fail = [&]() -> std::optional<std::uint32_t> {
    c.failed = true;
    return std::nullopt;
  };
  c.failed = false;
  std::uint32_t clusterBytes = g.clusterBytes();
  if (c.state != DriveState::EntriesListed) return fail();
  // A block never spans two clusters and never leaves the caller's buffer.
  if (blockNumber < 1 || blockLength < 1 || static_cast<std::uint32_t>(blockLength) > clusterBytes ||
      clusterBytes % static_cast<std::uint32_t>(blockLength) != 0 ||
      buffer.size() < static_cast<std::size_t>(blockLength))
    return fail();
  BlockPlace place = blockPlace(static_cast<std::uint32_t>(blockNumber), static_cast<std::uint32_t>(blockLength),
                                clusterBytes);
  std::vector<std::uint8_t> data;
  if (!Drive::obtainBuffer(data, clusterBytes)) return fail();
  disk.reloadFat();
  if (c.failed) return fail();

  // locateBlockCluster: bounded by the clusters the volume has, so a looping chain ends.
  std::uint32_t last = lastUsableCluster(g, c.fat);
  auto current = static_cast<std::uint32_t>(startCluster);
  if (current < 2 || current > last || place.clusterIndex > last - 1) return fail();
  if (const Claim* claim = c.mode == 0 ? disk.volumeClaims().chainFrom(current) : nullptr) {
    // A deleted entry's data lies where its claim says.
    if (place.clusterIndex > claim->chain.size()) return fail();
    current = claim->chain[place.clusterIndex - 1];
  } else {
    for (std::uint32_t i = 1; i < place.clusterIndex; ++i) {
      current = nextDataCluster(c, current, last);
      if (current == 0) return fail();
    }
  }
  // An unreadable cluster is a failure, not stale bytes shown as the entry's data.
  if (!disk.readSectors(g.firstSectorOf(current), g.sectorsPerCluster, data)) return fail();
  std::copy_n(data.begin() + place.offset, blockLength, buffer.begin());
  return current;
}

std::uint32_t countEntryClusters(Drive& disk, std::int32_t startCluster, std::uint32_t limit) {
  DriveContext& c = disk.context();
  if (c.state != DriveState::EntriesListed || limit == 0) return 0;
  disk.reloadFat();
  if (c.failed) return 0;
  const std::uint32_t last = lastUsableCluster(c.geometry, c.fat);
  auto current = static_cast<std::uint32_t>(startCluster);
  if (current < 2 || current > last) return 0;
  // A volume has no more than last - 1 data clusters: a looping chain ends there.
  limit = std::min(limit, last - 1);
  if (const Claim* claim = c.mode == 0 ? disk.volumeClaims().chainFrom(current) : nullptr)
    return std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(claim->chain.size()));
  std::uint32_t count = 1;
  while (count < limit && (current = nextDataCluster(c, current, last)) != 0) ++count;
  return count;
}

}  // namespace disk
