#include "disk/volume_claims.h"

#include <algorithm>

namespace disk {

namespace {
std::uint64_t placeKey(std::uint32_t chunkSector, std::uint32_t offset) {
  return std::uint64_t{chunkSector} << 32 | offset;
}
}  // namespace

void VolumeClaims::build(DeletedEntries entries) {
  gathered = std::move(entries);
  std::vector<ClaimInput> facts;
  facts.reserve(gathered.entries.size());
  for (const GatheredEntry& e : gathered.entries) facts.push_back(e.facts);
  claims = computeClaims(facts, gathered.freeMap, gathered.clusterBytes);
  byPlace_.clear();
  byStart_.clear();
  byPlace_.reserve(gathered.entries.size());
  for (std::uint32_t i = 0; i < gathered.entries.size(); ++i) {
    byPlace_.emplace(placeKey(gathered.entries[i].chunkSector, gathered.entries[i].offset), i);
    if (!claims[i].chain.empty()) byStart_.emplace(claims[i].chain.front(), i);
  }
  worked = true;
}

std::int64_t VolumeClaims::find(std::uint32_t chunkSector, std::uint32_t offset) const {
  auto found = byPlace_.find(placeKey(chunkSector, offset));
  return found == byPlace_.end() ? std::int64_t{-1} : std::int64_t{found->second};
}

const Claim* VolumeClaims::chainFrom(std::uint32_t cluster) const {
  auto found = byStart_.find(cluster);
  return found == byStart_.end() ? nullptr : &claims[found->second];
}

std::int32_t VolumeClaims::startStateOf(std::int64_t index) const {
  const Claim& claim = claims[static_cast<std::size_t>(index)];
  auto isFree = [&](std::uint32_t c) { return c < gathered.freeMap.size() && gathered.freeMap[c] != 0; };
  switch (claim.verdict) {
    case ClaimVerdict::Determined:
      return std::all_of(claim.chain.begin(), claim.chain.end(), isFree) ? startstate::restorable
                                                                          : startstate::overwritten;
    case ClaimVerdict::Ambiguous: return startstate::fragmented;
    case ClaimVerdict::Impossible: break;
  }
  return startstate::overwritten;
}

}  // namespace disk
