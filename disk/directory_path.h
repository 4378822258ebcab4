#pragma once
// The whole path of a listed directory, read from the disk itself: the tree lists cut paths to
// 50 characters, and a name search in a cut path looks into another directory or none.

#include <cstdint>
#include <optional>
#include <vector>

namespace disk {

class DiskAccess;

// The path below the root of the directory whose first sector is firstSector ("\TEXTE\2024",
// empty for the root), in CP437, found by following each directory's ".." entry up to the root
// and taking the name under which its parent lists it. Needs a drive whose FAT is held. nullopt
// when the way up cannot be made out (a broken or looping tree, an unreadable sector).
std::optional<std::vector<std::uint8_t>> directoryPathOf(DiskAccess& disk, std::int32_t firstSector);

}  // namespace disk
