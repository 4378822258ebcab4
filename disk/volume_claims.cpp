#include "disk/volume_claims.h"

#include <algorithm>
#include <climits>

namespace disk {

namespace {
std::uint64_t placeKey(std::uint32_t chunkSector, std::uint32_t offset) {
  return std::uint64_t{chunkSector} << 32 | offset;
}

// The claims over the clusters that any walk can reach, so that the work and the memory grow with
// the deleted entries rather than with the volume: from the lowest start cluster up to where, above
// the highest start, as many free clusters follow as all entries need together and one for each
// (the most that other chains and starts can take from a walk). Chains come back in the volume's
// numbers; a start outside the volume stays outside the window.
std::vector<Claim> claimsInWindow(const DeletedEntries& gathered) {
  const std::vector<std::uint8_t>& freeMap = gathered.freeMap;
  const std::uint32_t clusters = static_cast<std::uint32_t>(freeMap.size());
  const std::uint32_t clusterBytes = gathered.clusterBytes;
  const ClaimInputs facts(std::span<const GatheredEntry>(gathered.entries), &GatheredEntry::facts, gathered.knownChains);
  const auto [low, high, needed] = startSpanOf(gathered, clusters, clusterBytes);
  if (low > high) return computeClaims(facts, freeMap, clusterBytes);
  std::uint32_t end = high + 1;
  for (std::uint64_t found = 0; end < clusters && found < needed; ++end) found += freeMap[end] != 0;
  // Window cluster k + 2 is volume cluster low + k: the map itself from low - 2 on (the claims
  // never take clusters 0 and 1 of a map), no copy of it.
  const std::span<const std::uint8_t> window(freeMap.data() + low - 2, end - low + 2);
  return computeClaimsInWindow(facts, window, low, clusters, clusterBytes);
}

}  // namespace

void VolumeClaims::keepGuessesContested(const std::vector<std::vector<std::uint32_t>>& guesses) {
  DeletedEntries before = gathered;
  std::uint16_t date = 0, time = 0;
  for (const GatheredEntry& e : gathered.entries)
    if (writeSeconds(e.facts.date, e.facts.time) > writeSeconds(date, time)) date = e.facts.date, time = e.facts.time;
  for (const std::vector<std::uint32_t>& chain : guesses) {
    if (chain.empty()) continue;
    for (std::uint32_t c : chain)
      if (c < before.freeMap.size()) before.freeMap[c] = 1;
    GatheredEntry guessed;
    guessed.facts = {chain.front(), static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                        std::uint64_t{chain.size()} * before.clusterBytes, UINT32_MAX)),
                     false, date, time};
    before.entries.push_back(guessed);
  }
  const std::vector<Claim> then = claimsInWindow(before);
  // And a chain that passes over a guessed cluster may have been the one to own it.
  std::vector<std::uint32_t> guessed;
  for (const std::vector<std::uint32_t>& chain : guesses) guessed.insert(guessed.end(), chain.begin(), chain.end());
  std::sort(guessed.begin(), guessed.end());
  auto passesOverAGuess = [&](const ClusterChain& chain) {
    auto at = std::upper_bound(guessed.begin(), guessed.end(), chain.front());
    return at != guessed.end() && *at < chain.back();
  };
  for (std::size_t i = 0; i < claims.size(); ++i)
    if (claims[i].verdict == ClaimVerdict::Determined &&
        (then[i].verdict != ClaimVerdict::Determined || then[i].chain != claims[i].chain ||
         (!claims[i].chain.empty() && passesOverAGuess(claims[i].chain))))
      claims[i].verdict = ClaimVerdict::Ambiguous;
}

void VolumeClaims::build(DeletedEntries entries, const std::vector<std::vector<std::uint32_t>>& guesses,
                         const ContentSources& sources, const std::vector<std::vector<std::uint32_t>>& refuted) {
  gathered = std::move(entries);
  claims = claimsInWindow(gathered);
  if (!guesses.empty()) keepGuessesContested(guesses);
  if (!refuted.empty())
    for (Claim& claim : claims)
      if (claim.verdict == ClaimVerdict::Determined && !claim.chain.empty() &&
          std::any_of(refuted.begin(), refuted.end(), [&](const std::vector<std::uint32_t>& r) { return claim.chain == r; }))
        claim.verdict = ClaimVerdict::Ambiguous;
  // A start that is one of several (its high word cleared) leaves the chain undetermined, unless
  // each of the others lies inside another deleted file's determined chain (past its start: the
  // starts were weighed when the candidates were), where this file's data cannot be.
  // Gathered once, when any start needs it (none past their starts on a card of one-cluster files).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heldPastStart;  // cluster, claim
  bool anyOfSeveral = false;
  for (std::size_t i = 0; i < claims.size() && !anyOfSeveral; ++i)
    anyOfSeveral = gathered.entries[i].startCandidates > 1 && claims[i].verdict == ClaimVerdict::Determined;
  for (std::uint32_t j = 0; anyOfSeveral && j < claims.size(); ++j)
    if (claims[j].verdict == ClaimVerdict::Determined)
      for (std::size_t k = 1; k < claims[j].chain.size(); ++k) heldPastStart.emplace_back(claims[j].chain[k], j);
  std::sort(heldPastStart.begin(), heldPastStart.end());
  auto heldByAnother = [&](std::uint32_t cluster, std::size_t i) {
    auto at = std::lower_bound(heldPastStart.begin(), heldPastStart.end(), std::pair<std::uint32_t, std::uint32_t>{cluster, 0});
    return at != heldPastStart.end() && at->first == cluster && at->second != i;
  };
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const GatheredEntry& e = gathered.entries[i];
    if (e.startCandidates <= 1 || claims[i].verdict != ClaimVerdict::Determined) continue;
    std::uint32_t excluded = 0;
    for (std::uint64_t c = e.facts.startCluster & 0xFFFF; c < gathered.freeMap.size(); c += 0x10000)
      excluded += c != e.facts.startCluster && heldByAnother(static_cast<std::uint32_t>(c), i);
    if (excluded + 1 < e.startCandidates) claims[i].verdict = ClaimVerdict::Ambiguous;
  }
  decidedBy_.clear();
  {
    const std::vector<std::string_view> decided = decideClaimsByContent(gathered, claims, sources);
    for (std::uint32_t i = 0; i < decided.size(); ++i)
      if (!decided[i].empty()) decidedBy_.emplace_back(i, decided[i]);
  }
  byPlace_.clear();
  byStart_.clear();
  byPlace_.reserve(gathered.entries.size());
  for (std::uint32_t i = 0; i < gathered.entries.size(); ++i) {
    byPlace_.emplace_back(placeKey(gathered.entries[i].chunkSector, gathered.entries[i].offset), i);
    if (!claims[i].chain.empty()) byStart_.emplace_back(claims[i].chain.front(), i);
  }
  std::sort(byPlace_.begin(), byPlace_.end());
  placeRank_.assign(byPlace_.size(), 0);
  for (std::uint32_t r = 0; r < byPlace_.size(); ++r) placeRank_[byPlace_[r].second] = r;
  std::sort(byStart_.begin(), byStart_.end());
  worked = true;
}

std::int64_t VolumeClaims::find(std::uint32_t chunkSector, std::uint32_t offset, std::int64_t hint) const {
  const std::uint64_t key = placeKey(chunkSector, offset);
  // The next place in the same chunk is the next one gathered there, or no gathered one at all.
  if (hint >= 0) {
    const std::size_t after = placeRank_[static_cast<std::size_t>(hint)] + 1;
    if (after < byPlace_.size() && byPlace_[after].first == key) return byPlace_[after].second;
    if (after >= byPlace_.size() || byPlace_[after].first > key) return -1;
  }
  auto found = std::lower_bound(byPlace_.begin(), byPlace_.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0});
  return found == byPlace_.end() || found->first != key ? std::int64_t{-1} : std::int64_t{found->second};
}

const Claim* VolumeClaims::chainFrom(std::uint32_t cluster) const {
  auto found = std::lower_bound(byStart_.begin(), byStart_.end(), std::pair<std::uint32_t, std::uint32_t>{cluster, 0});
  return found == byStart_.end() || found->first != cluster ? nullptr : &claims[found->second];
}

std::string_view VolumeClaims::decidedByContent(std::uint32_t cluster) const {
  const Claim* claim = chainFrom(cluster);
  if (!claim) return {};
  const auto index = static_cast<std::uint32_t>(claim - claims.data());
  auto found = std::lower_bound(decidedBy_.begin(), decidedBy_.end(), index,
                                [](const std::pair<std::uint32_t, std::string_view>& d, std::uint32_t i) { return d.first < i; });
  return found == decidedBy_.end() || found->first != index ? std::string_view{} : found->second;
}

std::int32_t VolumeClaims::startStateOf(std::int64_t index) const {
  const Claim& claim = claims[static_cast<std::size_t>(index)];
  auto isFree = [&](std::uint32_t c) { return c < gathered.freeMap.size() && gathered.freeMap[c] != 0; };
  switch (claim.verdict) {
    case ClaimVerdict::Determined:
      return std::all_of(claim.chain.begin(), claim.chain.end(), isFree) ? startstate::restorable : startstate::overwritten;
    case ClaimVerdict::Ambiguous: return startstate::fragmented;
    case ClaimVerdict::Impossible: break;
  }
  return startstate::overwritten;
}

}  // namespace disk
