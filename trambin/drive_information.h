#pragma once
// F8: the open drive's layout as a table (boot-sector values, derived values, where the current
// directory begins, capacity and free space). The table stays until the caller reads a key.

#include <cstdint>

#include "trambin/trambin.h"

namespace trambin {

// directorySector: first sector of the current directory (the first root sector for the root);
// path: the current directory's path, of which only the drive letter is used.
void driveInformationScreen(Trambin& program, std::int32_t& directorySector, PathText& path);

}  // namespace trambin
