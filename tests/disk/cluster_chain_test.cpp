/*
 * Checks ClusterChain against a plain vector that serves as the reference: the same clusters go
 * into both, and the chain must agree through its size, indexing, iterators, conversion and
 * comparison. The later tests change one chain and look at another to show that they share no
 * state, then shift a chain up and back down. Inputs pair unbroken runs with broken ones, so that
 * both shapes are covered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "claims/claims.h"

namespace {

using disk::ClusterChain;
using Clusters = std::vector<std::uint32_t>;

static_assert(std::random_access_iterator<ClusterChain::const_iterator>);

// The loop's own step adds to the 3, so the next run starts 4 above the last cluster: from 100
// with every = 7 come 100 to 106, then 110. With every = 1 no two clusters are adjacent. A zero
// would divide by zero.
Clusters ascendingWithGaps(std::uint32_t first, std::size_t count, std::uint32_t every) {
  Clusters out;
  for (std::uint32_t c = first; out.size() < count; ++c) {
    out.push_back(c);
    if (out.size() % every == 0) c += 3;
  }
  return out;
}

// A chain read back gives exactly the clusters pushed, whether it stays one run or breaks into
// several (the break at each size around the array's growth, and long ones past many doublings).
TEST(ClusterChain, GivesBackWhatWasPushed) {
  // The pair ending at 0xFFFFFFFF has no 32-bit number after its last cluster, and the descending
  // list never forms an ascending run.
  const std::vector<Clusters> cases = {
      {},
      {7},
      {10, 11, 12, 13, 14},
      {5, 9},
      {1, 2, 3, 7},
      {1, 2, 3, 4, 9},
      {1, 2, 3, 4, 5, 6, 7, 8, 20, 21},
      {30, 29, 28},
      {0xFFFFFFFEu, 0xFFFFFFFFu},
      ascendingWithGaps(100, 1000, 1),
      ascendingWithGaps(100, 1000, 7),
      ascendingWithGaps(100, 4097, 64),
  };
  for (const Clusters& clusters : cases) {
    ClusterChain chain;
    for (std::uint32_t c : clusters) chain.push_back(c);
    ASSERT_EQ(chain.size(), clusters.size());
    EXPECT_EQ(chain.empty(), clusters.empty());
    EXPECT_EQ(Clusters(chain), clusters);
    EXPECT_TRUE(chain == clusters);
    EXPECT_TRUE(ClusterChain(clusters) == chain);
    for (std::size_t k = 0; k < clusters.size(); ++k) ASSERT_EQ(chain[k], clusters[k]) << k;
    if (!clusters.empty()) {
      EXPECT_EQ(chain.front(), clusters.front());
      EXPECT_EQ(chain.back(), clusters.back());
      EXPECT_EQ(*(chain.end() - 1), clusters.back());
      EXPECT_EQ(chain.end() - chain.begin(), static_cast<std::ptrdiff_t>(clusters.size()));
    }
  }
}

TEST(ClusterChain, CopiesAndMovesAreChainsOfTheirOwn) {
  for (const Clusters& clusters : {Clusters{4, 5, 6}, Clusters{4, 6, 8, 10, 12}}) {
    ClusterChain original(clusters);
    ClusterChain copy = original;
    // Appending 100 breaks the run 4 5 6, and must not show in the copy taken before.
    original.push_back(100);
    EXPECT_TRUE(copy == clusters);
    ClusterChain assigned;
    assigned = copy;
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(assigned == clusters);
    ClusterChain moved = std::move(assigned);
    EXPECT_TRUE(moved == clusters);
    // A chain that was moved from must still accept a new value.
    assigned = std::move(moved);
    EXPECT_TRUE(assigned == clusters);
    EXPECT_FALSE(assigned == original);
  }
}

// A window's chain into the volume's numbers: every cluster moves, of one run or of several.
TEST(ClusterChain, ShiftMovesEveryCluster) {
  for (const Clusters& clusters : {Clusters{2, 3, 4}, Clusters{2, 5, 6, 9}}) {
    ClusterChain chain(clusters);
    chain.shift(1000);
    Clusters shifted;
    for (std::uint32_t c : clusters) shifted.push_back(c + 1000);
    EXPECT_TRUE(chain == shifted);
    // Unsigned arithmetic wraps, so adding 2^32 - 1000 subtracts 1000: 1002 becomes 2 again.
    chain.shift(static_cast<std::uint32_t>(-1000));
    EXPECT_TRUE(chain == clusters);
  }
}

}  // namespace
