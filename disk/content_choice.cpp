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
  // A check that a wrong cluster can pass decides nothing: it only fails the others.
  if (!valid || !results[*valid].whole) return std::nullopt;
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
  ContentRounds(DeletedEntries& gathered, std::vector<Claim>& claims, const ContentSources& sources)
      : gathered_(gathered), claims_(claims), read_(sources.read), starts_(sources.starts), free_(sources.free),
        held_(gathered.freeMap.size(), 0), decidedBy_(claims.size()), triedAt_(claims.size(), notTried) {
    for (std::size_t e = 0; e < claims.size(); ++e) {
      const std::uint32_t s = gathered.entries[e].facts.startCluster;
      if (s < held_.size()) held_[s] = start;
      if (claims[e].verdict == ClaimVerdict::Determined) hold(claims[e].chain, fact);
    }
  }

  std::vector<std::string_view> run() {
    const std::uint32_t clusterBytes = gathered_.clusterBytes;
    // Each round decides one claim at least, or ends.
    for (bool progress = true; progress;) {
      progress = false;
      for (std::size_t e = 0; e < claims_.size() && spent_ < contentCheckBudget; ++e) {
        GatheredEntry& entry = gathered_.entries[e];
        Claim& claim = claims_[e];
        // Candidates change only with a decision: one tried since the last gives nothing new.
        if (claim.verdict != ClaimVerdict::Ambiguous || entry.facts.directory || entry.facts.size == 0 ||
            claim.chain.empty() || clusterBytes == 0 || triedAt_[e] == decisions_)
          continue;
        triedAt_[e] = decisions_;
        if (entry.startCandidates > 1) {
          if (starts_ && decideStart(e)) progress = true;
          continue;
        }
        // The candidates the facts offer; those that a chain settled since has made impossible fail.
        std::vector<std::vector<std::uint32_t>> offered, candidates;
        auto add = [&](const std::vector<std::uint32_t>& chain) {
          if (chain.size() != claim.chain.size() || std::find(offered.begin(), offered.end(), chain) != offered.end()) return;
          offered.push_back(chain);
          if (open(chain, claim.chain.front())) candidates.push_back(chain);
        };
        add(std::vector<std::uint32_t>(claim.chain));
        for (const std::vector<std::uint32_t>& other : claim.alternatives) add(other);
        add(nextFree(claim.chain.front(), claim.chain.size(), start | fact));
        add(nextFree(claim.chain.front(), claim.chain.size()));
        if (offered.size() < 2 || candidates.empty()) continue;
        spent_ += std::uint64_t{entry.facts.size} * candidates.size();
        std::optional<ContentChoice> choice;
        if (candidates.size() == 1) {
          ChainBytes bytes(candidates.front(), clusterBytes, entry.facts.size, read_);
          const ContentResult alone = checkContent(bytes);
          if (alone.verdict == ContentVerdict::Valid && alone.whole) choice = ContentChoice{0, alone.check};
        } else {
          choice = chooseByContent(read_, clusterBytes, entry.facts.size, candidates);
        }
        if (!choice) continue;
        claim.chain = candidates[choice->index];
        claim.verdict = ClaimVerdict::Determined;
        hold(claim.chain, decided);
        decidedBy_[e] = choice->check;
        ++decisions_;
        progress = true;
      }
    }
    // A chain that content settled holds its clusters: a start among them is overwritten, and a
    // guess that ran into them goes round them.
    for (std::size_t e = 0; e < claims_.size(); ++e) {
      Claim& claim = claims_[e];
      if (!decidedBy_[e].empty() || claim.chain.empty() || claim.verdict == ClaimVerdict::Impossible) continue;
      if (claim.chain.front() < held_.size() && (held_[claim.chain.front()] & decided)) {
        claim = {};
        continue;
      }
      if (claim.verdict != ClaimVerdict::Ambiguous ||
          std::none_of(claim.chain.begin(), claim.chain.end(), [&](std::uint32_t c) { return c < held_.size() && (held_[c] & decided) != 0; }))
        continue;
      std::vector<std::uint32_t> around = nextFree(claim.chain.front(), claim.chain.size());
      if (around.size() == claim.chain.size()) claim.chain = std::move(around);
    }
    return std::move(decidedBy_);
  }

 private:
  // Among the chains from each start a cleared high word leaves, the one that alone passes.
  bool decideStart(std::size_t e) {
    GatheredEntry& entry = gathered_.entries[e];
    Claim& claim = claims_[e];
    std::vector<std::vector<std::uint32_t>> candidates;
    if (open(claim.chain, claim.chain.front())) candidates.emplace_back(claim.chain);
    for (std::uint32_t s : starts_(entry.facts.startCluster & 0xFFFF, false)) {
      if (s == claim.chain.front() || !isFree(s) || held_[s] != 0) continue;
      std::vector<std::uint32_t> chain = nextFree(s, claim.chain.size());
      if (chain.size() == claim.chain.size()) candidates.push_back(std::move(chain));
    }
    if (candidates.size() < 2) return false;
    spent_ += std::uint64_t{entry.facts.size} * candidates.size();
    const auto choice = chooseByContent(read_, gathered_.clusterBytes, entry.facts.size, candidates);
    if (!choice) return false;
    claim.chain = candidates[choice->index];
    claim.verdict = ClaimVerdict::Determined;
    entry.facts.startCluster = claim.chain.front();
    entry.startCandidates = 1;
    // The map covers where the claims walk; the chain from another start may lie beyond.
    for (std::uint32_t c : claim.chain) gathered_.freeMap[c] = 1;
    hold(claim.chain, decided);
    held_[claim.chain.front()] |= start;
    decidedBy_[e] = choice->check;
    ++decisions_;
    return true;
  }

  // What holds a cluster: an entry's start, a chain the facts determine, one content settled.
  static constexpr std::uint8_t start = 1, fact = 2, decided = 4;

  bool isFree(std::uint32_t c) const {
    return c < gathered_.freeMap.size() && (gathered_.freeMap[c] != 0 || (free_ && free_(c)));
  }

  void hold(const auto& clusters, std::uint8_t how) {
    for (std::uint32_t c : clusters)
      if (c < held_.size()) held_[c] |= how;
  }

  // Whether a chain from first takes only free clusters that no determined chain holds.
  bool open(const auto& clusters, std::uint32_t first) const {
    if (clusters.empty() || clusters.front() != first) return false;
    return std::all_of(clusters.begin(), clusters.end(), [&](std::uint32_t c) { return isFree(c) && !(held_[c] & (fact | decided)); });
  }

  // first and the next free clusters above it that are neither held nor another's start; shorter
  // when the volume runs out.
  // passOver: the holds whose clusters are passed over.
  std::vector<std::uint32_t> nextFree(std::uint32_t first, std::size_t count, std::uint8_t passOver = start | fact | decided) const {
    std::vector<std::uint32_t> out{first};
    for (std::uint32_t c = first + 1; out.size() < count && c < held_.size(); ++c)
      if (isFree(c) && (held_[c] & passOver) == 0) out.push_back(c);
    return out;
  }

  DeletedEntries& gathered_;
  std::vector<Claim>& claims_;
  const ClusterReader& read_;
  const std::function<std::vector<std::uint32_t>(std::uint32_t, bool)>& starts_;
  const std::function<bool(std::uint32_t)>& free_;
  std::vector<std::uint8_t> held_;
  std::vector<std::string_view> decidedBy_;
  static constexpr std::size_t notTried = ~std::size_t{0};
  std::vector<std::size_t> triedAt_;  // the number of decisions when each claim was last tried
  std::size_t decisions_ = 0;
  std::uint64_t spent_ = 0;
};

}  // namespace

std::vector<std::string_view> decideClaimsByContent(DeletedEntries& gathered, std::vector<Claim>& claims,
                                                    const ContentSources& sources) {
  if (!sources.read || claims.size() != gathered.entries.size()) return std::vector<std::string_view>(claims.size());
  return ContentRounds(gathered, claims, sources).run();
}

}  // namespace disk
