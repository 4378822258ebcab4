#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// The whole path of a listed directory, read from the disk itself: the tree lists cut paths to
// 50 characters, and a name search in a cut path looks into another directory or none.

#include <cstdint>
#include <optional>
#include <vector>

namespace disk {

class Drive;

// The path below the root of the directory whose first sector is firstSector ("\TEXTE\2024",
// empty for the root), in CP437, found by following each directory's ".." entry up to the root
// and taking the name under which its parent lists it. Needs a drive whose FAT is held. nullopt
// when the way up cannot be made out (a broken or looping tree, an unreadable sector).
std::optional<std::vector<std::uint8_t>> directoryPathOf(Drive& disk, std::int32_t firstSector);

}  // namespace disk
