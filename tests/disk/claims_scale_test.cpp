// Claims at scale: the same chains and verdicts whatever the claims are kept in, and memory that
// grows with the deleted entries rather than with the volume or faster than the entries.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>

#include "claims/claims.h"
#include "disk/volume_claims.h"

// Every allocation of this test program carries its size in front, so that the bytes held at
// once can be counted while a measurement runs.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::int64_t> heldBytes{0}, peakBytes{0};
constexpr std::size_t header = 16;
}  // namespace

namespace {
void* counted(std::size_t size) noexcept {
  auto* block = static_cast<unsigned char*>(std::malloc(size + header));
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  if (counting) {
    const std::int64_t now = heldBytes += static_cast<std::int64_t>(size);
    for (std::int64_t peak = peakBytes; now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
    }
  }
  return block + header;
}
void uncounted(void* p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - header;
  if (counting) heldBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void* countedOrThrow(std::size_t size) {
  void* p = counted(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

// Every form that a sanitizer would otherwise answer itself, so that each block comes back to
// the form that made it.
void* operator new(std::size_t size) { return countedOrThrow(size); }
void* operator new[](std::size_t size) { return countedOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

using disk::ClaimInput;
using disk::KnownChain;

constexpr std::uint32_t clusterBytes = 512;

// FNV-1a over every claim's verdict, chain and alternatives.
struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void add(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) value = (value ^ ((v >> (8 * k)) & 0xFF)) * 0x100000001b3ull;
  }
  void add(const std::vector<std::uint32_t>& chain) {
    add(chain.size());
    for (std::uint32_t c : chain) add(c);
  }
};

// Random volumes of every kind the rules tell apart: crowded and sparse maps, starts shared and
// inside other files, files written together, apart and copied (creation after the last write),
// directories, chains found by content, files of no size and runs of starts a fixed gap apart.
std::vector<ClaimInput> randomEntries(std::mt19937& random, std::uint32_t clusters, std::size_t count,
                                      std::vector<KnownChain>& known) {
  std::vector<ClaimInput> in(count);
  const std::uint32_t gap = 1 + random() % 4;
  for (std::size_t i = 0; i < count; ++i) {
    ClaimInput& e = in[i];
    e.startCluster = random() % 5 == 0 && i > 0 ? in[i - 1].startCluster + gap : random() % (clusters + 3);
    e.size = static_cast<std::uint32_t>(random() % 7 == 0 ? 0 : random() % (10 * clusterBytes));
    e.directory = random() % 12 == 0;
    e.date = static_cast<std::uint16_t>(0x5A21 + random() % 2);
    e.time = static_cast<std::uint16_t>(0x6000 + random() % 200);
    if (random() % 3 == 0) {
      e.createdDate = e.date;
      e.createdTime = static_cast<std::uint16_t>(e.time - random() % 6 + (random() % 8 == 0 ? 400 : 0));
      e.createdCentiseconds = static_cast<std::uint8_t>(random() % 200);
    }
    if (e.directory && random() % 3 == 0) {
      KnownChain& k = known.emplace_back(KnownChain{static_cast<std::uint32_t>(i), {}});
      for (std::uint32_t c = e.startCluster, n = 0; n < 1 + random() % 3; ++n, c += 1 + random() % 3) k.clusters.push_back(c);
    }
  }
  return in;
}

std::uint64_t digestOfRandomVolumes() {
  std::mt19937 random(2212);
  Digest digest;
  for (int round = 0; round < 400; ++round) {
    const bool large = round % 50 == 49, spread = round % 5 == 1;
    const std::uint32_t clusters = large ? 30000 : spread ? 2000 + random() % 8000 : 20 + random() % 300;
    std::vector<std::uint8_t> map(clusters, 0);
    const std::uint32_t takenOneIn = 2 + random() % 6;
    for (std::uint32_t c = 2; c < clusters; ++c) map[c] = random() % takenOneIn != 0;
    // Long runs of live data between the free clusters, which walks must pass over.
    for (std::uint32_t run = 0; spread && run < 1 + random() % 4; ++run)
      for (auto c = static_cast<std::uint32_t>(random() % clusters), end = std::min<std::uint32_t>(clusters, c + 600 + random() % 1500);
           c < end; ++c)
        map[c] = 0;
    std::vector<KnownChain> known;
    const std::vector<ClaimInput> in = randomEntries(random, clusters, large ? 3000 : spread ? 60 + random() % 100 : random() % 40, known);
    for (const disk::Claim& claim : disk::computeClaims(disk::ClaimInputs(in, known), map, round % 97 == 0 ? 0 : clusterBytes)) {
      digest.add(static_cast<std::uint64_t>(claim.verdict));
      digest.add(std::vector<std::uint32_t>(claim.chain));
      digest.add(claim.alternatives.size());
      for (const auto& chain : claim.alternatives) digest.add(chain);
    }
  }
  return digest.value;
}

// The claims' rules as they stand give these results on these volumes; a change of how the claims
// are kept or worked out changes none of them. (A change of the rules records the new value.)
TEST(ClaimsAtScale, ChainsAndVerdictsOnRandomVolumesAreTheRecordedOnes) {
  EXPECT_EQ(digestOfRandomVolumes(), 0x6fccee582033cda2ull);
}

// A tree of folders of small deleted files between live ones, as a camera card in use holds:
// 200,000 entries on a volume of a million clusters. What the claims hold at once grows with the
// entries (the claims given back take 6.4 MB of it: a chain of one run has no room of its own, a
// vector for each took 12 MB more), not with the volume or faster than the entries (a table of
// maxima of all runs of 2^k entries took 25 MB alone).
TEST(ClaimsAtScale, MemoryForTwoHundredThousandEntriesIsBounded) {
  constexpr std::uint32_t clusters = 1'000'000, first = 70'000;
  std::vector<std::uint8_t> map(clusters, 1);
  map[0] = map[1] = 0;
  std::vector<ClaimInput> in;
  in.reserve(200'000);
  std::uint32_t c = first;
  for (int folder = 0; folder < 5000; ++folder) {
    map[c++] = 0;  // the folder's own cluster
    for (int k = 0; k < 50; ++k, ++c) {
      if (k % 5 == 4) {
        map[c] = 0;  // a live file
        continue;
      }
      ClaimInput e;
      e.startCluster = c;
      e.size = 3996;
      e.date = 0x5A21;
      e.time = static_cast<std::uint16_t>(0x6000 + folder % 64);
      in.push_back(e);
    }
  }
  for (std::uint32_t k = 2; k < first; ++k) map[k] = 0;
  heldBytes = 0;
  peakBytes = 0;
  counting = true;
  std::vector<disk::Claim> claims = disk::computeClaims(in, map, 4096);
  counting = false;
  ASSERT_EQ(claims.size(), in.size());
  EXPECT_EQ(claims.front().verdict, disk::ClaimVerdict::Determined);
  EXPECT_LT(peakBytes.load(), std::int64_t{26} << 20) << "peak MB " << (peakBytes.load() >> 20);
}

// Two files written together, the second starting just above the first: their walks want the
// same thousands of clusters, past many multiples of 2,048 apart, and both stay in contention
// (the clusters two walks want are found however many there are).
TEST(ClaimsAtScale, LongWalksWantingTheSameClustersContend) {
  std::vector<std::uint8_t> map(20'000, 1);
  map[0] = map[1] = 0;
  ClaimInput older, newer;
  older.startCluster = 100;
  newer.startCluster = 101;
  older.size = newer.size = 9000 * clusterBytes;
  older.date = newer.date = 0x5A21;
  older.time = newer.time = 0x6000;
  const std::vector<disk::Claim> claims = disk::computeClaims(std::vector<ClaimInput>{older, newer}, map, clusterBytes);
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].verdict, disk::ClaimVerdict::Ambiguous);
  EXPECT_EQ(claims[1].verdict, disk::ClaimVerdict::Ambiguous);
}

// The same card's volume-wide step as the drive takes it: the gathered entries and their claims
// held together: 32 MB. The claims read the entries' facts where they are gathered (a copy of them
// took 10 MB more) and keep a pointer's room for alternatives that few have (a vector took 3 MB);
// the walks work the writing times out again rather than hold them (4.8 MB), the checks that
// chose a chain are kept only for the claims they chose (3.2 MB for a view on every claim), and
// the few known chains lie beside the entries (a vector in each took 4.8 MB).
TEST(ClaimsAtScale, VolumeWideStepForTwoHundredThousandEntriesIsBounded) {
  constexpr std::uint32_t clusters = 1'000'000, first = 70'000;
  heldBytes = 0;
  peakBytes = 0;
  counting = true;
  {
    disk::DeletedEntries gathered;
    gathered.clusterBytes = 4096;
    gathered.freeMap.assign(clusters, 1);
    gathered.freeMap[0] = gathered.freeMap[1] = 0;
    for (std::uint32_t k = 2; k < first; ++k) gathered.freeMap[k] = 0;
    gathered.entries.reserve(200'000);
    std::uint32_t c = first;
    for (int folder = 0; folder < 5000; ++folder) {
      gathered.freeMap[c++] = 0;  // the folder's own cluster
      for (int k = 0; k < 50; ++k, ++c) {
        if (k % 5 == 4) {
          gathered.freeMap[c] = 0;  // a live file
          continue;
        }
        disk::GatheredEntry e;
        e.facts.startCluster = c;
        e.facts.size = 3996;
        e.facts.date = 0x5A21;
        e.facts.time = static_cast<std::uint16_t>(0x6000 + folder % 64);
        e.chunkSector = 1000 + static_cast<std::uint32_t>(folder);
        e.offset = static_cast<std::uint32_t>(k) * 32;
        e.markedDeleted = true;
        gathered.entries.push_back(e);
      }
    }
    disk::VolumeClaims claims;
    claims.build(std::move(gathered));
    counting = false;
    ASSERT_EQ(claims.claims.size(), 200'000u);
    EXPECT_EQ(claims.claims.front().verdict, disk::ClaimVerdict::Determined);
  }
  counting = false;
  EXPECT_LT(peakBytes.load(), std::int64_t{34} << 20) << "peak MB " << (peakBytes.load() >> 20);
}

}  // namespace

namespace {

// A card whose deleted files each fit one cluster, their starts' high words cleared (each start
// one of several): the chains that could hold the other candidates are gathered once, not once
// for each entry.
TEST(ClaimsAtScale, StartsOfSeveralCandidatesAreWeighedInLinearTime) {
  constexpr std::uint32_t entries = 100'000;
  disk::DeletedEntries gathered;
  gathered.clusterBytes = clusterBytes;
  gathered.freeMap.assign(3 * entries, 1);
  gathered.freeMap[0] = gathered.freeMap[1] = 0;
  for (std::uint32_t k = 0; k < entries; ++k) {
    disk::GatheredEntry e;
    e.facts.startCluster = 2 + 2 * k;
    e.facts.size = 100;
    e.facts.date = 0x5A21;
    e.chunkSector = 1000 + k / 16;
    e.offset = 32 * (k % 16);
    e.markedDeleted = true;
    e.startCandidates = 2;
    gathered.entries.push_back(e);
  }
  disk::VolumeClaims claims;
  const auto started = std::chrono::steady_clock::now();
  claims.build(std::move(gathered));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(claims.claims.size(), entries);
  // Each start's other candidate lies in no other file's chain: every one stays in doubt.
  EXPECT_EQ(claims.claims.front().verdict, disk::ClaimVerdict::Ambiguous);
  EXPECT_LT(seconds, 1.5);
}

}  // namespace
