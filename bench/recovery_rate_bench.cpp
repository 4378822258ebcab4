// How many deleted files come back byte-exact, by the plain next-free rule, by the claims and by
// TRAMBIN's own listing and undelete (each file on a fresh copy of its volume), on volumes written
// as desktop systems write them. A seeded generator lays out FAT12 floppies and
// FAT16 volumes through a day of use: files written one to three at a time (clusters handed out
// in turns, one or a run of a few at a time), directories made, files deleted, trees removed as Windows removes them,
// freed clusters reused by later files. Then the disk layer gathers every deleted entry, and for
// each rule this counts, over the deleted files whose data is still on the volume, the share whose
// chain gives back their bytes exactly; and, over every deleted file the rule rates restorable
// (the plain rule: start cluster free; the claims: chain determined), the number whose chain would
// give back wrong bytes.
//
//   recovery_rate_bench [volumes=24] [seed=1] [why]
//
// why: for each file that TRAMBIN rated restorable and gave back wrong, what the generator knows
// happened (counted by kind, the first few shown with both chains).

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "claims/claims.h"
#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "bench/desktop_day.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
using desktopday::Day;
using desktopday::FileRecord;

struct Tally {
  int dataThere = 0, exact = 0, ratedRestorable = 0, wrongWhileRestorable = 0;
};

struct Totals {
  Tally plain, claims, undelete;
  // Where the plain rule gives the bytes back: how often TRAMBIN rates the file restorable and
  // gives back the same.
  int plainRight = 0, plainRightRatedRestorable = 0, plainRightUndeleteExact = 0;
  int deletedFiles = 0, determined = 0, ambiguous = 0, impossible = 0, ambiguousExact = 0, insideRemovedTrees = 0;
};


// The bytes that a chain gives back for a file of `size` bytes.
bool givesBack(const VolumeBuilder& v, const std::vector<std::uint32_t>& chain, const std::string& content) {
  std::size_t need = (content.size() + v.clusterBytes() - 1) / v.clusterBytes();
  if (chain.size() != need) return false;
  const std::vector<std::uint8_t>& bytes = const_cast<VolumeBuilder&>(v).bytes();
  for (std::size_t k = 0; k < chain.size(); ++k) {
    std::size_t from = k * v.clusterBytes();
    std::size_t n = std::min<std::size_t>(v.clusterBytes(), content.size() - from);
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data()) + from;
    if (!std::equal(data, data + n, bytes.begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(chain[k])))) return false;
  }
  return true;
}

// What TRAMBIN does with one deleted entry, on a scratch copy of the volume: the rating its
// deleted listing gives, and the chain that the undelete then writes (empty when it refuses or the
// rating offers no letter).
struct Undeleted {
  std::int32_t rating = disk::startstate::overwritten;
  std::vector<std::uint32_t> chain;
};

Undeleted undeleteOnCopy(VolumeBuilder& v, std::vector<std::uint8_t>& scratch, std::uint32_t directorySector,
                         const disk::GatheredEntry& e) {
  scratch = v.bytes();
  platform::Drives drives;
  platform::MemoryDevice device(scratch);
  drives.mapVolume('A', device);
  disk::DiskAccess diskAccess(drives);
  disk::DirectoryTree tree(1);
  std::int32_t count = 1;
  diskAccess.openDriveAndScanTree('A', tree, count);
  disk::EntryLists lists(0);
  count = 65535;
  diskAccess.listDirectoryEntries(0, static_cast<std::int32_t>(directorySector), count, lists);
  Undeleted out;
  for (std::int32_t k = 0; k < count; ++k) {
    if (static_cast<std::uint32_t>(lists.chunkSectors[k]) != e.chunkSector || static_cast<std::uint32_t>(lists.offsets[k]) != e.offset)
      continue;
    out.rating = lists.startStates[k];
    if (out.rating != disk::startstate::restorable && out.rating != disk::startstate::fragmented) return out;
    std::uint8_t letter = e.markedDeleted ? 'F' : e.name[0];
    std::int32_t status = -1;
    diskAccess.restoreDeletedEntry(letter, lists.chunkSectors[k], lists.offsets[k], status);
    if (status != 0) return out;
    VolumeBuilder after(v.layout());
    after.bytes() = scratch;
    for (std::uint16_t c : after.chainOf(static_cast<std::uint16_t>(e.facts.startCluster))) out.chain.push_back(c);
    return out;
  }
  return out;
}

// The diagnostic mode: why a file rated restorable came back with wrong bytes, told from the
// generator's own record of the day.
struct Why {
  std::map<std::string, int> counts;
};

std::uint64_t placeOf(const VolumeBuilder& v, const FileRecord& r) {
  return r.directory == 0 ? v.sectorOffset(v.firstRootSector()) + std::uint64_t{r.slot} * 32
                          : v.clusterOffset(r.directory) + std::uint64_t{r.slot} * 32;
}

// The gathered entries by their place in the image, and their claims.
struct Gathered {
  const disk::DeletedEntries& entries;
  const std::vector<disk::Claim>& claims;
  std::map<std::uint64_t, std::size_t> byPlace;
};

// The index of the gathered entry at a record's place, when it is that record's (a removed
// directory's cluster may since hold another directory, whose entries lie at the same places);
// -1 when none.
std::int64_t entryOf(const VolumeBuilder& v, const FileRecord& r, const Gathered& g) {
  auto found = g.byPlace.find(placeOf(v, r));
  if (found == g.byPlace.end()) return -1;
  const disk::GatheredEntry& e = g.entries.entries[found->second];
  const bool same = std::equal(r.name.begin() + 1, r.name.end(), e.name + 1) &&
                    e.facts.startCluster == (r.chain.empty() ? 0u : r.chain[0]);
  return same ? static_cast<std::int64_t>(found->second) : -1;
}

// Whether the listing can still see r's entry, and if not, why not.
std::string visibility(const VolumeBuilder& v, const std::vector<FileRecord>& records, std::size_t r,
                       const Gathered& g) {
  const FileRecord& rec = records[r];
  if (!rec.deleted) return "live";
  const std::vector<std::uint8_t>& bytes = const_cast<VolumeBuilder&>(v).bytes();
  const std::uint64_t at = placeOf(v, rec);
  const std::uint16_t start = static_cast<std::uint16_t>(bytes[at + 26] | bytes[at + 27] << 8);
  const bool entryThere = !rec.chain.empty() && start == rec.chain[0];
  if (entryOf(v, rec, g) >= 0) return "seen";
  std::string out = entryThere ? "unseen" : "unseen,entry gone";
  // The first ancestor whose directory cluster is no longer its own.
  int depth = 0;
  for (std::uint16_t a = rec.parentRecord; a != 0xFFFF; a = records[a].parentRecord, ++depth) {
    const FileRecord& d = records[a];
    const std::uint64_t c = v.clusterOffset(d.chain[0]);
    const bool dot = bytes[c] == '.' && bytes[c + 1] == ' ' && (bytes[c + 26] | bytes[c + 27] << 8) == d.chain[0];
    const bool free = const_cast<VolumeBuilder&>(v).isFree(d.chain[0]);
    if (!dot || !free) {
      out += ",dir " + std::to_string(depth) + " up " + (dot ? "taken" : free ? "reused, free" : "reused, taken");
      break;
    }
  }
  return out;
}

// The record written last into cluster c before step `before` (or at all, when before is max).
int writerOf(const std::vector<FileRecord>& records, std::uint32_t c, std::size_t except, int before = 1 << 30) {
  int found = -1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i == except || records[i].writtenAt > before) continue;
    if (std::find(records[i].chain.begin(), records[i].chain.end(), c) != records[i].chain.end()) found = static_cast<int>(i);
  }
  return found;
}

void explain(const VolumeBuilder& v, const std::vector<FileRecord>& records, std::size_t f,
             const std::vector<std::uint32_t>& given, bool dataThere, const Gathered& g, Why& why) {
  const FileRecord& r = records[f];
  std::string what;
  int other = -1;
  if (!dataThere) {
    // The first cluster of the file's own chain that a later file wrote.
    for (std::uint16_t c : r.chain) {
      int w = writerOf(records, c, f);
      if (w >= 0 && records[w].writtenAt >= r.writtenAt) {
        other = w;
        what = std::string("data gone: overwritten by ") + (records[w].isDirectory ? "dir " : "file ") +
               visibility(v, records, static_cast<std::size_t>(w), g);
        break;
      }
    }
    if (what.empty()) what = "data gone: ?";
  } else {
    std::size_t k = 0;
    while (k < given.size() && k < r.chain.size() && given[k] == r.chain[k]) ++k;
    if (given.size() != r.chain.size() && k == std::min(given.size(), r.chain.size())) {
      what = "chain length " + std::to_string(given.size()) + " of " + std::to_string(r.chain.size());
    } else if (given[k] < r.chain[k]) {
      // A cluster the file's chain passed over when it was written: whose was it then?
      int owner = -1;
      for (std::size_t i = 0; i < records.size(); ++i)
        if (i != f && records[i].writtenAt <= r.writtenAt && records[i].deletedAt > r.writtenAt &&
            std::find(records[i].chain.begin(), records[i].chain.end(), given[k]) != records[i].chain.end())
          owner = static_cast<int>(i);
      if (owner < 0) {
        what = "took a cluster free when it was written (allocation passed it over)";
      } else {
        other = owner;
        const FileRecord& o = records[owner];
        what = std::string("took a cluster of ") + (o.isDirectory ? "dir " : "file ") +
               (o.writtenAt == r.writtenAt ? "written with it " : "written before ") + visibility(v, records, owner, g);
        if (!o.isDirectory) {
          const auto pos = std::find(o.chain.begin(), o.chain.end(), given[k]) - o.chain.begin();
          what += pos + 1 == static_cast<std::ptrdiff_t>(o.chain.size()) ? " (its last)" : " (inside)";
        }
      }
    } else {
      what = "passed over its own cluster";
    }
    if (k > 0) what += " [after " + std::string(k == 1 ? "start" : "run") + "]";
  }
  if (why.counts[what]++ < 3) {
    std::fprintf(stderr, "  %s: %s\n   true", ("F" + std::to_string(f)).c_str(), what.c_str());
    for (std::uint16_t c : r.chain) std::fprintf(stderr, " %u", c);
    std::fprintf(stderr, "\n   given");
    for (std::uint32_t c : given) std::fprintf(stderr, " %u", c);
    std::fprintf(stderr, "\n   written %d deleted %d\n", r.writtenAt, r.deletedAt);
    if (other >= 0) {
      const FileRecord& o = records[static_cast<std::size_t>(other)];
      std::uint32_t freeAbove = 0;
      for (std::uint32_t c = o.chain.empty() ? v.clusterLimit() : o.chain[0]; c < v.clusterLimit(); ++c)
        freeAbove += const_cast<VolumeBuilder&>(v).isFree(c);
      std::fprintf(stderr, "   other F%d written %d deleted %d, %u free from its start, chain", other, o.writtenAt, o.deletedAt, freeAbove);
      for (std::uint16_t c : o.chain) std::fprintf(stderr, " %u", c);
      std::fprintf(stderr, "\n");
      if (const std::int64_t seen = entryOf(v, o, g); seen >= 0) {
        const disk::Claim& claim = g.claims[static_cast<std::size_t>(seen)];
        std::fprintf(stderr, "   its claim %d:", static_cast<int>(claim.verdict));
        for (std::uint32_t c : claim.chain) std::fprintf(stderr, " %u", c);
        std::fprintf(stderr, "\n");
      }
    }
  }
}

void measure(VolumeBuilder& v, std::vector<FileRecord>& records, Totals& totals, Why* why) {
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  disk::DiskAccess diskAccess(drives);
  disk::DirectoryTree tree;
  std::int32_t count = tree.capacity();
  diskAccess.openDriveAndScanTree('A', tree, count);
  disk::DeletedEntries gathered;
  std::int32_t status = 0;
  diskAccess.gatherDeletedEntries(gathered, status);
  if (count < 0 || status < 0) {
    std::fprintf(stderr, "volume not readable\n");
    std::exit(1);
  }
  std::vector<disk::ClaimInput> facts;
  for (const auto& e : gathered.entries) facts.push_back(e.facts);
  std::vector<disk::Claim> claims = disk::computeClaims(disk::ClaimInputs(facts, gathered.knownChains), gathered.freeMap, gathered.clusterBytes);

  std::vector<std::uint8_t> scratch;
  Gathered g{gathered, claims, {}};
  for (std::size_t i = 0; i < gathered.entries.size(); ++i)
    g.byPlace[std::uint64_t{gathered.entries[i].chunkSector} * v.layout().bytesPerSector + gathered.entries[i].offset] = i;

  for (std::size_t index = 0; index < records.size(); ++index) {
    const FileRecord& r = records[index];
    if (r.isDirectory || !r.deleted || r.content.empty()) continue;
    const std::int64_t found = entryOf(v, r, g);
    if (found < 0) continue;  // the entry itself is gone (its directory's cluster reused)
    const disk::GatheredEntry& e = gathered.entries[static_cast<std::size_t>(found)];
    ++totals.deletedFiles;
    totals.insideRemovedTrees += e.insideDeletedDirectory;
    std::vector<std::uint32_t> truth(r.chain.begin(), r.chain.end());
    bool dataThere = givesBack(v, truth, r.content) &&
                     std::all_of(truth.begin(), truth.end(), [&](std::uint32_t c) { return gathered.freeMap[c] != 0; });

    std::vector<disk::ClaimInput> alone{e.facts};
    disk::Claim plain = disk::computeClaims(alone, gathered.freeMap, gathered.clusterBytes)[0];
    bool plainRestorable = e.facts.startCluster < gathered.freeMap.size() && gathered.freeMap[e.facts.startCluster];
    bool plainExact = givesBack(v, std::vector<std::uint32_t>(plain.chain), r.content);
    const disk::Claim& claim = claims[static_cast<std::size_t>(found)];
    bool claimRestorable = claim.verdict == disk::ClaimVerdict::Determined;
    bool claimExact = givesBack(v, std::vector<std::uint32_t>(claim.chain), r.content);
    totals.determined += claim.verdict == disk::ClaimVerdict::Determined;
    totals.ambiguous += claim.verdict == disk::ClaimVerdict::Ambiguous;
    totals.impossible += claim.verdict == disk::ClaimVerdict::Impossible;
    totals.ambiguousExact += claim.verdict == disk::ClaimVerdict::Ambiguous && claimExact;

    const std::uint32_t directorySector = r.directory == 0 ? v.firstRootSector() : v.firstDataSector() + (r.directory - 2u) * v.layout().sectorsPerCluster;
    const Undeleted undeleted = undeleteOnCopy(v, scratch, directorySector, e);
    bool undeleteRestorable = undeleted.rating == disk::startstate::restorable;
    bool undeleteExact = givesBack(v, undeleted.chain, r.content);
    if (dataThere && plainExact) {
      ++totals.plainRight;
      totals.plainRightRatedRestorable += undeleteRestorable;
      totals.plainRightUndeleteExact += undeleteExact;
    }
    if (why && undeleteRestorable && !undeleteExact) explain(v, records, index, undeleted.chain, dataThere, g, *why);

    for (auto [tally, exact, restorable] : {std::tuple{&totals.plain, plainExact, plainRestorable},
                                            std::tuple{&totals.claims, claimExact, claimRestorable},
                                            std::tuple{&totals.undelete, undeleteExact, undeleteRestorable}}) {
      tally->dataThere += dataThere;
      tally->exact += dataThere && exact;
      tally->ratedRestorable += restorable;
      tally->wrongWhileRestorable += restorable && !exact;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int volumes = argc > 1 ? std::atoi(argv[1]) : 24;
  unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const bool diagnose = argc > 3 && std::string(argv[3]) == "why";
  Why why;
  Totals totals;
  for (int k = 0; k < volumes; ++k) {
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(k));
    bool floppy = k % 2 == 0;
    VolumeBuilder v(floppy ? Layout::floppy1440() : Layout::fat16(65536, 4));
    // Three in four volumes allocate as today's systems do, the fourth as DOS does. The days are
    // long enough for the next-free allocation to go round the volume about once.
    bool dos = k % 4 == 3;
    v.allocateBy(dos ? VolumeBuilder::Allocation::LowestFree : VolumeBuilder::Allocation::NextFree);
    Day day(v, random);
    day.run(floppy ? 500 : 2000);
    measure(v, day.records(), totals, diagnose ? &why : nullptr);
  }
  std::printf("%d volumes (half FAT12 floppies, half 32 MB FAT16; one in four allocating lowest-free), seed %u: %d deleted files seen, %d of them inside removed trees\n",
              volumes, seed, totals.deletedFiles, totals.insideRemovedTrees);
  for (auto [name, t] : {std::pair{"plain next-free rule", totals.plain}, std::pair{"claims", totals.claims},
                         std::pair{"TRAMBIN's undelete", totals.undelete}})
    std::printf("%-22s byte-exact %4d of %4d whose data is there (%5.1f %%); rated restorable %4d, of them wrong bytes %d\n", name,
                t.exact, t.dataThere, t.dataThere ? 100.0 * t.exact / t.dataThere : 0.0, t.ratedRestorable,
                t.wrongWhileRestorable);
  std::printf("claims verdicts: %d determined, %d ambiguous (%d of them byte-exact), %d impossible\n", totals.determined,
              totals.ambiguous, totals.ambiguousExact, totals.impossible);
  std::printf("where the plain rule gives the bytes back (%d): TRAMBIN rates %d restorable and gives back %d\n",
              totals.plainRight, totals.plainRightRatedRestorable, totals.plainRightUndeleteExact);
  if (diagnose)
    for (const auto& [what, n] : why.counts) std::printf("%5d  %s\n", n, what.c_str());
  return 0;
}
