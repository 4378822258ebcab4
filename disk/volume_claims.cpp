#include "disk/volume_claims.h"

#include <algorithm>

namespace disk {

namespace {
std::uint64_t placeKey(std::uint32_t chunkSector, std::uint32_t offset) {
  return std::uint64_t{chunkSector} << 32 | offset;
}
}  // namespace

// The claims over the clusters that any walk can reach, so that the work and the memory grow with
// the deleted entries rather than with the volume: from the lowest start cluster up to where, above
// the highest start, as many free clusters follow as all entries need together and one for each
// (the most that other chains and starts can take from a walk). Chains come back in the volume's
// numbers; a start outside the volume stays outside the window.
std::vector<Claim> VolumeClaims::claimsInWindow() const {
  const std::vector<std::uint8_t>& freeMap = gathered.freeMap;
  const std::uint32_t clusters = static_cast<std::uint32_t>(freeMap.size());
  const std::uint32_t clusterBytes = gathered.clusterBytes;
  std::uint32_t low = clusters, high = 0;
  std::uint64_t needed = 0;
  for (const GatheredEntry& e : gathered.entries) {
    const std::uint32_t s = e.facts.startCluster;
    if (s < 2 || s >= clusters) continue;
    low = std::min(low, s);
    high = std::max(high, s);
    needed += 1 + (e.facts.directory ? 1 : clusterBytes == 0 ? 0 : (std::uint64_t{e.facts.size} + clusterBytes - 1) / clusterBytes);
  }
  if (low > high) {
    std::vector<ClaimInput> facts;
    for (const GatheredEntry& e : gathered.entries) facts.push_back(e.facts);
    return computeClaims(facts, freeMap, clusterBytes);
  }
  std::uint32_t end = high + 1;
  for (std::uint64_t found = 0; end < clusters && found < needed; ++end) found += freeMap[end] != 0;
  // Window cluster k + 2 is volume cluster low + k.
  std::vector<std::uint8_t> window(end - low + 2, 0);
  std::copy(freeMap.begin() + low, freeMap.begin() + end, window.begin() + 2);
  std::vector<ClaimInput> facts;
  facts.reserve(gathered.entries.size());
  for (const GatheredEntry& e : gathered.entries) {
    ClaimInput f = e.facts;
    f.startCluster = f.startCluster >= 2 && f.startCluster < clusters ? f.startCluster - low + 2
                                                                      : static_cast<std::uint32_t>(window.size());
    facts.push_back(f);
  }
  std::vector<Claim> out = computeClaims(facts, window, clusterBytes);
  for (Claim& claim : out)
    for (std::uint32_t& c : claim.chain) c = c + low - 2;
  return out;
}

void VolumeClaims::build(DeletedEntries entries) {
  gathered = std::move(entries);
  claims = claimsInWindow();
  markDoubtful();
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

// A determined chain is doubtful when another deleted file whose start cluster is free but whose
// own chain is not determined may reach into it: its walk over the free clusters upward, from its
// start to as many as it needs (going on from the volume's first cluster when it runs out, as
// allocators that hand out the next free cluster do), overlaps the chain's span. Of any age: a
// newer file may have reused the clusters, files written together interleave, and a file written
// after an older one passed over the older one's clusters while it lived (when it was deleted
// cannot be told). The chain is still the likeliest one, but not one to promise.
void VolumeClaims::markDoubtful() {
  doubtful_.assign(claims.size(), false);
  const std::vector<std::uint8_t>& freeMap = gathered.freeMap;
  const std::size_t clusters = freeMap.size();
  if (gathered.clusterBytes == 0 || clusters < 3) return;
  auto isFree = [&](std::uint32_t c) { return c < clusters && freeMap[c] != 0; };
  std::vector<std::uint32_t> freeBelow(clusters + 1, 0);
  for (std::size_t c = 0; c < clusters; ++c) freeBelow[c + 1] = freeBelow[c] + (freeMap[c] != 0);
  const std::uint64_t totalFree = freeBelow[clusters];
  // The cluster at which the free clusters counted from the start reach `count`.
  auto reachingCount = [&](std::uint64_t count) {
    auto at = std::lower_bound(freeBelow.begin(), freeBelow.end(), count);
    return static_cast<std::int64_t>(at - freeBelow.begin()) - 1;
  };
  // The unsettled files by start cluster, each with the clusters it needs. Of entries sharing a
  // start only the newest counts: the start was free when it was written, so the older ones were
  // gone by then (their data there is overwritten, as their claims say).
  struct Unsettled {
    std::uint32_t start;
    std::int64_t seconds;
    std::uint64_t need;
    bool determined;
  };
  std::vector<Unsettled> unsettled;
  for (std::uint32_t i = 0; i < claims.size(); ++i) {
    const ClaimInput& e = gathered.entries[i].facts;
    const std::uint64_t need = e.directory ? 1 : (std::uint64_t{e.size} + gathered.clusterBytes - 1) / gathered.clusterBytes;
    if (need == 0 || !isFree(e.startCluster)) continue;
    unsettled.push_back({e.startCluster, writeSeconds(e.date, e.time), need, claims[i].verdict == ClaimVerdict::Determined});
  }
  std::stable_sort(unsettled.begin(), unsettled.end(), [](const Unsettled& a, const Unsettled& b) {
    return a.start != b.start ? a.start < b.start : a.seconds > b.seconds;
  });
  unsettled.erase(std::unique(unsettled.begin(), unsettled.end(),
                              [](const Unsettled& a, const Unsettled& b) { return a.start == b.start; }),
                  unsettled.end());
  std::erase_if(unsettled, [](const Unsettled& u) { return u.determined; });
  // furthest[s]: the furthest cluster that a walk starting at or below s reaches. Files whose walks
  // overlap may have been written together and interleave: together they reach as far as the free
  // clusters from the lowest start hold all they need.
  std::vector<std::int64_t> furthest(clusters, -1);
  const bool any = !unsettled.empty();
  for (std::size_t k = 0; k < unsettled.size();) {
    const std::uint32_t from = unsettled[k].start;
    std::uint64_t wanted = freeBelow[from];
    std::int64_t reach = -1;
    for (; k < unsettled.size() && (reach < 0 || unsettled[k].start <= reach); ++k) {
      wanted += unsettled[k].need;
      reach = wanted <= totalFree ? reachingCount(wanted) : static_cast<std::int64_t>(clusters - 1);
    }
    furthest[from] = std::max(furthest[from], reach);
    if (wanted > totalFree) furthest[2] = std::max(furthest[2], reachingCount(std::min(wanted - totalFree, totalFree)));
  }
  if (!any) return;
  for (std::size_t c = 1; c < clusters; ++c) furthest[c] = std::max(furthest[c], furthest[c - 1]);
  for (std::uint32_t i = 0; i < claims.size(); ++i) {
    const std::vector<std::uint32_t>& chain = claims[i].chain;
    if (claims[i].verdict != ClaimVerdict::Determined || chain.empty()) continue;
    const std::uint32_t last = std::min<std::uint32_t>(chain.back(), static_cast<std::uint32_t>(clusters - 1));
    doubtful_[i] = furthest[last] >= static_cast<std::int64_t>(chain.front());
  }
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

std::int32_t VolumeClaims::startStateOf(std::int64_t index) const {
  const Claim& claim = claims[static_cast<std::size_t>(index)];
  auto isFree = [&](std::uint32_t c) { return c < gathered.freeMap.size() && gathered.freeMap[c] != 0; };
  switch (claim.verdict) {
    case ClaimVerdict::Determined:
      if (!std::all_of(claim.chain.begin(), claim.chain.end(), isFree)) return startstate::overwritten;
      return doubtful_[static_cast<std::size_t>(index)] ? startstate::fragmented : startstate::restorable;
    case ClaimVerdict::Ambiguous: return startstate::fragmented;
    case ClaimVerdict::Impossible: break;
  }
  return startstate::overwritten;
}

}  // namespace disk
