#include "disk/directory_path.h"

#include <algorithm>
#include <functional>

#include "disk/drive.h"
#include "disk/entry_restore.h"
#include "platform/little_endian.h"

namespace disk {
namespace {

// Deeper than the walk ever goes (20 levels): a way up that is longer must loop.
constexpr int maxLevels = 32;

// Calls visit(entry) for the entries of the directory whose first cluster is cluster (0: the
// root), chunk by chunk, until the end mark or until visit returns true. False when a chunk
// cannot be read; a chain that loops ends after as many chunks as the volume has clusters, and
// on FAT32 (millions of them) after as many as a directory can hold.
bool forEachEntry(Drive& disk, std::uint32_t cluster,
                  const std::function<bool(std::span<const std::uint8_t>)>& visit) {
  const DriveContext& c = disk.context();
  const DriveGeometry& g = c.geometry;
  const std::uint32_t last = lastUsableCluster(g, c.fat);
  std::vector<std::uint8_t> chunk(g.clusterBytes());
  // On FAT32 the root is a chain like any other directory.
  if (cluster == 0 && !g.hasFixedRoot()) cluster = g.rootCluster;
  std::uint32_t sector = cluster == 0 ? g.firstRootSector : g.firstSectorOf(cluster);
  const std::uint32_t most = g.hasFixedRoot() ? last : direntry::maxPerDirectory / (g.clusterBytes() / direntry::size);
  for (std::uint32_t chunks = 0; chunks <= most; ++chunks) {
    std::uint32_t sectors = g.sectorsPerCluster;
    if (cluster == 0) {
      if (sector >= g.firstDataSector) return true;
      sectors = std::min<std::uint32_t>(sectors, g.firstDataSector - sector);
    }
    if (!disk.readSectors(sector, sectors, chunk)) return false;
    for (std::uint32_t at = 0; at + direntry::size <= sectors * g.bytesPerSector; at += direntry::size) {
      const auto entry = std::span<const std::uint8_t>(chunk).subspan(at, direntry::size);
      if (entry[0] == direntry::endOfDirectory) return true;
      if (visit(entry)) return true;
    }
    if (cluster == 0) {
      sector += sectors;
      continue;
    }
    const FatEntry next = c.fat.get(cluster);
    if (next.status != FatEntryStatus::Used || next.value < 2 || next.value > last) return true;
    cluster = next.value;
    sector = g.firstSectorOf(cluster);
  }
  return true;
}

bool isLiveDirectory(std::span<const std::uint8_t> e) {
  const std::uint8_t attribute = e[direntry::attribute];
  return e[0] != direntry::deletedMark && e[0] != '.' && (attribute & direntry::directory) &&
         (attribute & 0x0F) != 0x0F && !(attribute & direntry::volumeLabel);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> directoryPathOf(Drive& disk, std::int32_t firstSector) {
  const DriveContext& c = disk.context();
  const DriveGeometry& g = c.geometry;
  if (!c.fat.held || g.sectorsPerCluster == 0) return std::nullopt;
  const auto sector = static_cast<std::uint32_t>(firstSector);
  if (sector == g.firstRootSector) return std::vector<std::uint8_t>{};
  if (sector < g.firstDataSector || (sector - g.firstDataSector) % g.sectorsPerCluster != 0)
    return std::nullopt;
  std::uint32_t cluster = (sector - g.firstDataSector) / g.sectorsPerCluster + 2;
  const bool fat32 = !g.hasFixedRoot();

  std::vector<std::uint8_t> path;
  for (int level = 0; level < maxLevels; ++level) {
    // The second entry of a subdirectory is "..", which names the parent's first cluster.
    std::optional<std::uint32_t> parent;
    int seen = 0;
    if (!forEachEntry(disk, cluster, [&](std::span<const std::uint8_t> e) {
          if (seen++ == 1 && e[0] == '.' && e[1] == '.') parent = startClusterOf(e, fat32);
          return seen == 2;
        }) ||
        !parent || *parent == cluster)
      return std::nullopt;
    // ".." names the root as 0; on FAT32 some systems write the root's cluster instead.
    if (fat32 && *parent == g.rootCluster) *parent = 0;
    std::optional<std::vector<std::uint8_t>> name;
    if (!forEachEntry(disk, *parent, [&](std::span<const std::uint8_t> e) {
          if (!isLiveDirectory(e) || startClusterOf(e, fat32) != cluster) return false;
          std::array<std::uint8_t, 12> shown{};
          const std::size_t length = displayName(e, false, shown);
          name.emplace(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(length));
          return true;
        }) ||
        !name)
      return std::nullopt;
    name->insert(name->begin(), '\\');
    path.insert(path.begin(), name->begin(), name->end());
    if (*parent == 0) return path;
    cluster = *parent;
  }
  return std::nullopt;
}

}  // namespace disk
