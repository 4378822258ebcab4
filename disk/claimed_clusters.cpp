/*
 * Works out which clusters the deleted entries' chains take and keeps them twice: as a byte map
 * for lookup by cluster and as chains for counting entries. One function needs a drive already
 * open; the other opens it, calls the first and closes it.
 */
#include "disk/claimed_clusters.h"

#include <algorithm>
#include <array>
#include <utility>

#include "claims/claims.h"

namespace disk {

std::uint32_t ClaimedClusters::entriesHolding(std::span<const std::uint32_t> clusters) const {
  // Marking the clusters first makes each chain's test one lookup per cluster; a cluster given
  // twice changes nothing.
  std::vector<std::uint8_t> hit(map.size(), 0);
  for (std::uint32_t c : clusters)
    if (c < hit.size()) hit[c] = 1;
  return static_cast<std::uint32_t>(std::count_if(chains.begin(), chains.end(), [&](const auto& chain) {
    return std::any_of(chain.begin(), chain.end(), [&](std::uint32_t c) { return hit[c] != 0; });
  }));
}

std::optional<ClaimedClusters> gatherClaimedClusters(DiskAccess& disk) {
  DeletedEntries gathered;
  std::int32_t status = 0;
  disk.gatherDeletedEntries(gathered, status);
  if (status < 0) return std::nullopt;
  ClaimedClusters out;
  std::vector<Claim> claims =
      computeClaims(ClaimInputs(std::span<const GatheredEntry>(gathered.entries), &GatheredEntry::facts, gathered.knownChains),
                    gathered.freeMap, gathered.clusterBytes);
  out.map.assign(gathered.freeMap.size(), 0);
  for (Claim& claim : claims) {
    if (claim.chain.empty()) continue;
    for (std::uint32_t c : claim.chain)
      if (c < out.map.size()) out.map[c] = 1;
    // Moved last, as the loop above still reads the chain.
    out.chains.push_back(std::move(claim.chain));
  }
  return out;
}

std::optional<ClaimedClusters> readClaimedClusters(DiskAccess& disk, std::uint8_t letter) {
  // The root alone: the gathering walks every directory itself.
  std::array<platform::FixedText<50>, 1> paths;
  std::array<std::int32_t, 1> sectors{};
  std::int32_t count = 1;
  disk.openDriveAndScanTree(letter, paths, sectors, count);
  std::optional<ClaimedClusters> claimed = count >= 0 ? gatherClaimedClusters(disk) : std::nullopt;
  // Reached after a failed open or gathering too; the result owns its vectors, so it outlives the
  // drive.
  disk.closeDrive();
  return claimed;
}

}  // namespace disk
