#include "disk/content_choice.h"

#include <algorithm>

namespace disk {

std::optional<ContentChoice> chooseByContent(const ClusterReader& read, std::uint32_t clusterBytes, std::uint64_t size,
                                             std::span<const std::vector<std::uint32_t>> candidates) {
  if (candidates.size() < 2 || clusterBytes == 0 || size == 0) return std::nullopt;
  std::vector<ContentResult> results;
  results.reserve(candidates.size());
  for (const std::vector<std::uint32_t>& chain : candidates) {
    ChainBytes bytes(chain, clusterBytes, size, read);
    results.push_back(checkContent(bytes));
  }
  std::optional<std::size_t> valid;
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].verdict == ContentVerdict::Valid) {
      if (valid) return std::nullopt;
      valid = i;
    }
  if (!valid) return std::nullopt;
  const ContentResult& chosen = results[*valid];
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i == *valid || results[i].verdict == ContentVerdict::Invalid) continue;
    // A chain from another start that is not of the chosen format at all is another file's.
    const bool otherStart = candidates[i].empty() || candidates[*valid].empty() ||
                            candidates[i].front() != candidates[*valid].front();
    if (!otherStart || results[i].check == chosen.check) return std::nullopt;
  }
  return ContentChoice{*valid, chosen.check};
}

namespace {

class ContentRounds {
 public:
  ContentRounds(const DeletedEntries& gathered, std::vector<Claim>& claims, const ClusterReader& read)
      : gathered_(gathered), claims_(claims), read_(read), held_(gathered.freeMap.size(), 0),
        decidedBy_(claims.size()) {
    for (std::size_t e = 0; e < claims.size(); ++e) {
      const std::uint32_t s = gathered.entries[e].facts.startCluster;
      if (s < held_.size()) held_[s] = start;
      if (claims[e].verdict == ClaimVerdict::Determined) hold(claims[e].chain);
    }
  }

  std::vector<std::string_view> run() {
    const std::uint32_t clusterBytes = gathered_.clusterBytes;
    // Each round decides one claim at least, or ends.
    for (bool decided = true; decided;) {
      decided = false;
      for (std::size_t e = 0; e < claims_.size() && spent_ < contentCheckBudget; ++e) {
        const GatheredEntry& entry = gathered_.entries[e];
        Claim& claim = claims_[e];
        if (claim.verdict != ClaimVerdict::Ambiguous || entry.facts.directory || entry.facts.size == 0 ||
            entry.startCandidates > 1 || claim.chain.empty() || clusterBytes == 0)
          continue;
        std::vector<std::vector<std::uint32_t>> candidates;
        auto add = [&](const std::vector<std::uint32_t>& chain) {
          if (open(chain, claim.chain.front()) && std::find(candidates.begin(), candidates.end(), chain) == candidates.end())
            candidates.push_back(chain);
        };
        add(claim.chain);
        for (const std::vector<std::uint32_t>& other : claim.alternatives) add(other);
        add(nextFree(claim.chain.front(), claim.chain.size()));
        if (candidates.size() < 2) continue;
        spent_ += std::uint64_t{entry.facts.size} * candidates.size();
        const auto choice = chooseByContent(read_, clusterBytes, entry.facts.size, candidates);
        if (!choice) continue;
        claim.chain = candidates[choice->index];
        claim.verdict = ClaimVerdict::Determined;
        hold(claim.chain);
        decidedBy_[e] = choice->check;
        decided = true;
      }
    }
    for (Claim& claim : claims_)
      if (claim.verdict == ClaimVerdict::Ambiguous && !claim.chain.empty() && !open(claim.chain, claim.chain.front())) {
        std::vector<std::uint32_t> around = nextFree(claim.chain.front(), claim.chain.size());
        if (around.size() == claim.chain.size()) claim.chain = std::move(around);
      }
    return std::move(decidedBy_);
  }

 private:
  static constexpr std::uint8_t start = 1, chain = 2;

  bool isFree(std::uint32_t c) const { return c < gathered_.freeMap.size() && gathered_.freeMap[c] != 0; }

  void hold(const std::vector<std::uint32_t>& clusters) {
    for (std::uint32_t c : clusters)
      if (c < held_.size()) held_[c] |= chain;
  }

  // Whether a chain from first takes only free clusters no determined chain holds, and no other
  // entry's start.
  bool open(const std::vector<std::uint32_t>& clusters, std::uint32_t first) const {
    if (clusters.empty() || clusters.front() != first) return false;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      const std::uint32_t c = clusters[i];
      if (!isFree(c) || (held_[c] & chain) || (i > 0 && (held_[c] & start))) return false;
    }
    return true;
  }

  // first and the next free clusters above it that are neither held nor another's start; shorter
  // when the volume runs out.
  std::vector<std::uint32_t> nextFree(std::uint32_t first, std::size_t count) const {
    std::vector<std::uint32_t> out{first};
    for (std::uint32_t c = first + 1; out.size() < count && c < held_.size(); ++c)
      if (isFree(c) && held_[c] == 0) out.push_back(c);
    return out;
  }

  const DeletedEntries& gathered_;
  std::vector<Claim>& claims_;
  const ClusterReader& read_;
  std::vector<std::uint8_t> held_;
  std::vector<std::string_view> decidedBy_;
  std::uint64_t spent_ = 0;
};

}  // namespace

std::vector<std::string_view> decideClaimsByContent(const DeletedEntries& gathered, std::vector<Claim>& claims,
                                                    const ClusterReader& read) {
  if (!read || claims.size() != gathered.entries.size()) return std::vector<std::string_view>(claims.size());
  return ContentRounds(gathered, claims, read).run();
}

}  // namespace disk
