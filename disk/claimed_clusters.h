#pragma once
// The clusters that the deleted data of a drive most likely holds: every cluster of each
// deleted entry's chain by the claims (claims/claims.h), as the map that a write spares
// (DiskAccess::saveFatBackup, platform::FileServices::spareClusters), with the chains for
// telling how many deleted entries a write that took some of them costs data.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "claims/claims.h"
#include "disk/disk_access.h"

namespace disk {

struct ClaimedClusters {
  std::vector<std::uint8_t> map;                   // map[c] != 0: a deleted entry's chain holds c
  std::vector<ClusterChain> chains;                // each deleted entry's chain that holds any

  // How many of those deleted entries hold at least one of the clusters.
  std::uint32_t entriesHolding(std::span<const std::uint32_t> clusters) const;
};

// From the open drive (any state but Closed); nullopt when the gathering fails.
std::optional<ClaimedClusters> gatherClaimedClusters(DiskAccess& disk);

// Closed -> Closed: opens the drive of letter, gathers its claimed clusters and closes it again;
// nullopt when the drive cannot be opened or the gathering fails.
std::optional<ClaimedClusters> readClaimedClusters(DiskAccess& disk, std::uint8_t letter);

}  // namespace disk
