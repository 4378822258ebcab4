// Claims: the chains that the deleted entries of a volume most likely own, from all of them
// together and the free clusters.

#include <gtest/gtest.h>

#include <random>

#include "claims/claims.h"

namespace {

using disk::ClaimInput;
using disk::ClaimVerdict;
using Chain = std::vector<std::uint32_t>;

constexpr std::uint32_t clusterBytes = 512;
constexpr std::uint16_t today = 0x5A21;      // 2025-01-01
constexpr std::uint16_t lastYear = 0x5821;   // 2024-01-01

constexpr int notKept = -1;

struct Deleted {
  std::uint32_t start;
  std::uint32_t clusters;
  int secondsAfterNoon = 0;  // last written
  std::uint16_t date = today;
  int createdAfterNoon = notKept;
};

std::uint16_t timeAfterNoon(int seconds) {
  seconds += 12 * 3600;
  return static_cast<std::uint16_t>((seconds / 3600) << 11 | (seconds % 3600 / 60) << 5 | (seconds % 60 / 2));
}

struct Expected {
  ClaimVerdict verdict;
  Chain chain;
};

struct Case {
  const char* name;
  std::uint32_t clusterCount;
  std::vector<std::uint32_t> used;
  std::vector<Deleted> deleted;
  std::vector<Expected> expected;
};

std::vector<std::uint8_t> freeMap(std::uint32_t count, const std::vector<std::uint32_t>& used) {
  std::vector<std::uint8_t> map(count, 1);
  map[0] = map[1] = 0;
  for (std::uint32_t c : used) map[c] = 0;
  return map;
}

ClaimInput input(const Deleted& d) {
  ClaimInput in;
  in.startCluster = d.start;
  in.size = d.clusters * clusterBytes - 100;
  in.date = d.date;
  in.time = timeAfterNoon(d.secondsAfterNoon);
  if (d.createdAfterNoon != notKept) {
    in.createdDate = d.date;
    in.createdTime = timeAfterNoon(d.createdAfterNoon);
    in.createdCentiseconds = static_cast<std::uint8_t>(d.createdAfterNoon % 2 * 100);
  }
  return in;
}

std::vector<disk::Claim> claimsOf(const Case& c) {
  std::vector<ClaimInput> in;
  for (const Deleted& d : c.deleted) in.push_back(input(d));
  return disk::computeClaims(in, freeMap(c.clusterCount, c.used), clusterBytes);
}

const ClaimVerdict D = ClaimVerdict::Determined, A = ClaimVerdict::Ambiguous, X = ClaimVerdict::Impossible;

const Case cases[] = {
    {"LoneFileTakesTheNextFreeClusters", 20, {4}, {{3, 3}}, {{D, {3, 5, 6}}}},
    {"FilesWrittenOneAfterAnother", 20, {}, {{2, 3}, {5, 2}, {7, 1}}, {{D, {2, 3, 4}}, {D, {5, 6}}, {D, {7}}}},
    {"InterleavedPairShortFirst", 12, {}, {{2, 2}, {3, 3, 4}}, {{A, {2, 4}}, {A, {3, 5, 6}}}},
    {"InterleavedPairInEqualTurns", 12, {}, {{2, 3, 6}, {3, 3}}, {{A, {2, 4, 6}}, {A, {3, 5, 7}}}},
    {"ThreeWrittenInTurns", 16, {}, {{2, 3}, {3, 3}, {4, 3}}, {{A, {2, 5, 8}}, {A, {3, 6, 9}}, {A, {4, 7, 10}}}},
    // Files written together whose starts lie the same run apart took clusters in runs of it.
    {"StartsARunApartTookRuns", 20, {}, {{2, 5}, {4, 5}}, {{A, {2, 3, 6, 7, 10}}, {A, {4, 5, 8, 9, 11}}}},
    // Written in turns of one with a file between them at 3, live or deleted: their starts lie
    // two apart, but only one cluster is left to them.
    {"ALiveFileBetweenTheStartsTookItsOwnTurn", 16, {3}, {{2, 4}, {4, 4}}, {{A, {2, 5, 7, 9}}, {A, {4, 6, 8, 10}}}},
    {"ADeletedFileBetweenTheStartsTookItsOwnTurn", 16, {}, {{2, 4}, {3, 1}, {4, 4}},
     {{A, {2, 5, 7, 9}}, {D, {3}}, {A, {4, 6, 8, 10}}}},
    // C cannot be whole beside A and B (it gets 4 7 10 11 12 13 of its eight): the clusters it
    // took on the way are not kept from them, A and B share out again without it.
    {"AFileThatCannotBeWholeTakesNothingFromTheOthers", 14, {}, {{2, 3}, {3, 3}, {4, 8}},
     {{A, {2, 5, 7}}, {A, {3, 6, 8}}, {X, {}}}},
    {"OneClusterFileInsideAnotherSpan", 12, {}, {{2, 3}, {3, 1, -10}}, {{D, {2, 4, 5}}, {D, {3}}}},
    // The old claim gives way, but whether the old file was gone when the new one was written
    // (reused) or lived (passed over) cannot be told: the likeliest chain, not a promise.
    {"StaleClaimGivesWayButTheOldFileMayHaveLived", 30, {}, {{12, 3, 0, lastYear}, {10, 6}},
     {{X, {}}, {A, {10, 11, 12, 13, 14, 15}}}},
    // A, B and C written together in runs of two (A: 2 3 8, B: 4 5, C: 6 7 9 10): A and B contend,
    // and together they need clusters up to C's start, so at least one of theirs lies above it.
    // Written two hours later, above their five clusters, C is its own.
    {"UnsettledFilesReachTogetherIntoAChain", 16, {}, {{2, 3}, {4, 2}, {6, 4}},
     {{A, {2, 3, 10}}, {A, {4, 5}}, {A, {6, 7, 8, 9}}}},
    {"AFileStartingAboveWhereTheyReachIsNotInDoubt", 16, {}, {{2, 3}, {4, 2}, {7, 4, 7200}},
     {{A, {2, 3, 6}}, {A, {4, 5}}, {D, {7, 8, 9, 10}}}},
    // A newer file at 17 needs five clusters, three are left above it: a next-free allocator went
    // on at the volume's start and may have overwritten the older file at 3.
    {"AWalkRunningOffTheEndGoesOnFromTheStart", 20, {2}, {{17, 5, 600}, {3, 2}}, {{X, {}}, {A, {3, 4}}}},
    // The file at 2 took the start of last year's file at 3. Had that one lived when it was
    // written, it passed over 3 and took 4 from the file written an hour before it, if that one
    // was deleted by then (or 5, if not).
    {"ANewerFileThatTookAnOlderStartMayHaveGoneOnAbove", 12, {}, {{3, 1, 0, lastYear}, {2, 2, 3600}, {4, 1}},
     {{X, {}}, {A, {2, 3}}, {A, {4}}}},
    // Two written together an hour after the pair they overwrote: they share out their clusters
    // among themselves, and the older pair goes round what they took. Handed out all four at
    // once, the newer ones' turns fall between the older ones'.
    {"FilesWrittenTogetherShareOutAmongThemselvesNewestFirst", 16, {}, {{2, 3}, {3, 3}, {4, 2, 3600}, {5, 2, 3600}},
     {{A, {2, 8, 10}}, {A, {3, 9, 11}}, {A, {4, 6}}, {A, {5, 7}}}},
    // F1 2-3, F2 4-5 and F3 6-7 written one after another; F1 and F3 deleted; V, an hour later,
    // took F1's start and went on round the live F2 into F3's clusters.
    {"ANewerFileOnAnOlderStartWentRoundTheFileWrittenAfterIt", 16, {}, {{2, 2, 0}, {4, 2, 2}, {6, 2, 4}, {2, 4, 3600}},
     {{X, {}}, {A, {4, 5}}, {X, {}}, {A, {2, 3, 6, 7}}}},
    {"OlderClaimWithinTheWindowStands", 30, {}, {{12, 1, -60}, {10, 4}}, {{D, {12}}, {D, {10, 11, 13, 14}}}},
    // A five-minute download at 10 and a short one at 11 begun during it: their write times lie
    // far apart, their creation times show them written together, so the long one passed over
    // the short one's cluster. By the write times alone the short one's claim gives way.
    {"CreationTimesShowFilesWrittenTogether", 30, {}, {{10, 4, 300, today, 0}, {11, 1, 90, today, 60}},
     {{D, {10, 12, 13, 14}}, {D, {11}}}},
    {"WriteTimesAloneOrderThemBeyondTheWindow", 30, {}, {{10, 4, 300}, {11, 1, 90}}, {{A, {10, 11, 12, 13}}, {X, {}}}},
    // Written eight seconds apart, within the window, but the second begun after the first ended:
    // the older start gives way, as a stale one does.
    {"CreationTimesOrderFilesWithinTheWindow", 30, {}, {{12, 3, 4, today, 1}, {10, 6, 14, today, 10}},
     {{X, {}}, {A, {10, 11, 12, 13, 14, 15}}}},
    {"PassesOverAClusterThatANewerFileReused", 20, {}, {{10, 3, 0, lastYear}, {11, 1}}, {{A, {10, 12, 13}}, {D, {11}}}},
    {"SameStartTheNewerOwnsIt", 20, {}, {{5, 2, 0, lastYear}, {5, 2}}, {{X, {}}, {D, {5, 6}}}},
    {"StartClusterTaken", 20, {4}, {{4, 2}}, {{X, {}}}},
    {"FreeClustersCannotHoldIt", 8, {}, {{5, 5}}, {{X, {}}}},
    {"StartBeyondTheMap", 8, {}, {{9, 1}, {0, 1}}, {{X, {}}, {X, {}}}},
};

class ClaimCases : public testing::TestWithParam<Case> {};

TEST_P(ClaimCases, ChainsAndVerdicts) {
  const Case& c = GetParam();
  auto claims = claimsOf(c);
  ASSERT_EQ(claims.size(), c.expected.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    EXPECT_EQ(claims[i].verdict, c.expected[i].verdict) << "entry " << i;
    EXPECT_EQ(claims[i].chain, c.expected[i].chain) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Claims, ClaimCases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Restoring one file of an interleaved pair makes its clusters used; the other's chain, worked out
// again alone, is the one its claim gave, in either order. The plain rule on the pair alone hands
// the first file the start cluster of the second.
TEST(Claims, InterleavedPairRestoredInEitherOrder) {
  const std::vector<Deleted> pair = {{2, 2}, {3, 3, 4}};
  const Case both{"pair", 12, {}, pair, {}};
  auto claims = claimsOf(both);
  for (int first : {0, 1}) {
    int second = 1 - first;
    std::vector<std::uint32_t> used(claims[first].chain.begin(), claims[first].chain.end());
    auto after = claimsOf({"after", 12, used, {pair[second]}, {}});
    EXPECT_EQ(after[0].verdict, D) << "restored first: " << first;
    EXPECT_EQ(after[0].chain, claims[second].chain) << "restored first: " << first;
  }
  auto plain = claimsOf({"plain", 12, {}, {pair[0]}, {}});
  EXPECT_EQ(plain[0].chain, (Chain{2, 3}));
}

// Two files of one minute, one contiguous at 10 and the other around it from 8: in runs of two
// (what their starts show) both come back wrong. Every other assignment the facts allow is kept
// for the content to choose among, the fewest fragments first: there each has its own.
TEST(Claims, OtherAssignmentsAreKeptFewestFragmentsFirst) {
  auto claims = claimsOf({"around", 20, {}, {{8, 6}, {10, 3, 20}}, {}});
  EXPECT_EQ(claims[0].verdict, A);
  EXPECT_EQ(claims[0].chain, (Chain{8, 9, 12, 13, 15, 16}));
  EXPECT_EQ(claims[1].chain, (Chain{10, 11, 14}));
  ASSERT_FALSE(claims[0].alternatives.empty());
  ASSERT_FALSE(claims[1].alternatives.empty());
  EXPECT_EQ(claims[0].alternatives.front(), (Chain{8, 9, 13, 14, 15, 16}));
  EXPECT_EQ(claims[1].alternatives.front(), (Chain{10, 11, 12}));
  for (const auto& claim : claims) EXPECT_LE(claim.alternatives.size(), disk::maxAlternatives);
  // Determined chains have none.
  auto alone = claimsOf({"alone", 20, {}, {{8, 6}}, {}});
  EXPECT_TRUE(alone[0].alternatives.empty());
}

TEST(Claims, EmptyFilesDirectoriesAndNoClusterSize) {
  ClaimInput empty;
  empty.startCluster = 6;
  ClaimInput dir;
  dir.startCluster = 3;
  dir.directory = true;
  dir.size = 5000;  // a size on a directory entry does not count
  ClaimInput file;
  file.startCluster = 4;
  file.size = 1024;
  std::vector<ClaimInput> in = {empty, dir, file};
  auto claims = disk::computeClaims(in, freeMap(10, {}), clusterBytes);
  EXPECT_EQ(claims[0].verdict, D);
  EXPECT_TRUE(claims[0].chain.empty());
  EXPECT_EQ(claims[1].chain, (Chain{3}));
  EXPECT_EQ(claims[2].chain, (Chain{4, 5}));
  for (const auto& c : disk::computeClaims(in, freeMap(10, {}), 0)) EXPECT_EQ(c.verdict, X);
}

}  // namespace

namespace {

// On any input the chains given are sound: each starts at its entry's start cluster, has the
// clusters its size needs, takes only free clusters and shares none with another chain. Random
// volumes crowded with deleted entries, and one where tens of thousands of entries contend over
// the whole volume (the work budget runs out; nothing hangs).
TEST(Claims, ChainsAreDisjointFreeAndWholeOnAnyInput) {
  std::mt19937 random(7);
  for (int round = 0; round < 41; ++round) {
    bool crowded = round == 40;
    std::uint32_t clusters = crowded ? 20000 : 50 + random() % 400;
    std::vector<std::uint8_t> map(clusters, 0);
    for (std::uint32_t c = 2; c < clusters; ++c) map[c] = crowded || random() % 4 != 0;
    std::vector<ClaimInput> in(crowded ? 15000 : random() % 60);
    for (ClaimInput& e : in) {
      e.startCluster = random() % (clusters + 5);
      e.size = static_cast<std::uint32_t>(crowded ? 4000 * clusterBytes : random() % (12 * clusterBytes));
      e.directory = random() % 10 == 0;
      e.date = static_cast<std::uint16_t>(0x5A21 + random() % 3);
      e.time = static_cast<std::uint16_t>(random() % 0xBF7F);
    }
    auto claims = disk::computeClaims(in, map, clusterBytes);
    ASSERT_EQ(claims.size(), in.size());
    std::vector<int> owner(clusters, -1);
    for (std::size_t i = 0; i < claims.size(); ++i) {
      const auto& c = claims[i];
      if (c.verdict == X) {
        EXPECT_TRUE(c.chain.empty());
        continue;
      }
      std::size_t need = in[i].directory ? 1 : (in[i].size + clusterBytes - 1) / clusterBytes;
      ASSERT_EQ(c.chain.size(), need) << "round " << round << " entry " << i;
      if (need == 0) continue;
      EXPECT_EQ(c.chain[0], in[i].startCluster);
      for (std::uint32_t cluster : c.chain) {
        ASSERT_LT(cluster, clusters);
        EXPECT_TRUE(map[cluster]) << "round " << round << " cluster " << cluster;
        EXPECT_EQ(owner[cluster], -1) << "round " << round << " cluster " << cluster << " shared";
        owner[cluster] = static_cast<int>(i);
      }
    }
  }
}

}  // namespace
