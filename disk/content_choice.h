#pragma once
// Chains chosen by what they hold: among the candidate chains of a deleted file, the one whose
// bytes its format's check (claims/content_checks.h) finds sound where it finds every other
// candidate's faulty. Used where the facts of the FAT and the entries leave more than one chain.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "claims/claims.h"
#include "claims/content_checks.h"
#include "disk/deleted_entries.h"

namespace disk {

struct ContentChoice {
  std::size_t index = 0;   // into the candidates
  std::string_view check;  // the format check that decided
};

// The candidate that alone is Valid, every other being Invalid (or, starting elsewhere, not the
// same format at all); nullopt when fewer than two candidates, more than one or none is Valid, or
// any other is Unknown.
std::optional<ContentChoice> chooseByContent(const ClusterReader& read, std::uint32_t clusterBytes, std::uint64_t size,
                                             std::span<const std::vector<std::uint32_t>> candidates);

// What the checks read a volume through: its clusters, the clusters a stored start may mean
// when a deletion cleared its high word (Drive::lostHighWordCandidates; none when not given), and
// whether a cluster that the free map does not cover is free (the map holds only the clusters
// that the claims' walks reach).
struct ContentSources {
  ClusterReader read;
  std::function<std::vector<std::uint32_t>(std::uint32_t low, bool directory)> starts;
  std::function<bool(std::uint32_t cluster)> free;
};

// The most bytes the checks read for one volume's claims; the claims past it stay as they are.
inline constexpr std::uint64_t contentCheckBudget = std::uint64_t{512} << 20;

// Settles Ambiguous file claims by content. The candidates of a claim: its chain, its
// alternatives, and its start followed by the next free clusters that no other entry's start
// and no determined chain holds; at least two must differ. A candidate that takes a cluster of a
// determined chain fails; of those left, the one that alone passes is taken (one left alone must
// pass). A claim decided becomes Determined with that chain, which the others then pass over (the
// rounds repeat while one is decided); a claim whose start it holds becomes Impossible, and an
// Ambiguous one whose chain runs into it is given the next-free chain around it instead. A file
// whose start is one of several (its high word cleared) has a candidate from each of them, the
// next free clusters after it; the one decided becomes its start. Returns, per claim, the check
// that decided it (empty for the others).
std::vector<std::string_view> decideClaimsByContent(DeletedEntries& gathered, std::vector<Claim>& claims,
                                                    const ContentSources& sources);

}  // namespace disk
