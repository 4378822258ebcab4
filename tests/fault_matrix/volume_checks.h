#pragma once
// What the fault matrix asks of a volume after a fault, from outside (mtools, fsck.fat -n).

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fat_tools.h"

namespace faultmatrix {

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The file's bytes as mtools reads them from an image, or nullopt when there is none.
inline std::optional<std::vector<std::uint8_t>> fileOnImage(const std::filesystem::path& image,
                                                            const std::string& path) {
  auto typed = fattools::mtype(image, path);
  if (!typed.ok()) return std::nullopt;
  return bytesOf(typed.output);
}

// fsck.fat -n finds nothing, or nothing but clusters marked in a FAT copy that no file owns, or
// chained past a file's end: what a file write abandoned halfway leaves (the file services write
// data, then the FAT, then the entry, so the file still reads as it was), or a chain rebuilt in
// the first copies before a later write failed. (A path line only names the file of the next.)
// On FAT32 the FS information sector's free count may be off too: it counts such clusters as
// taken, as the FAT does; a write of the sector that failed leaves it behind the FAT (without the
// journal nothing takes it back); after a failed FAT write it is marked unknown. fsck.fat notes
// each, and the count is only a hint.
inline bool cleanButForLostClusters(const std::filesystem::path& image) {
  auto fsck = fattools::fsckCheck(image);
  if (fsck.ok()) return true;
  std::istringstream lines(fsck.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Free cluster summary ", 0) == 0 || line == "  Auto-correcting.") continue;
    const bool benign = line.rfind("fsck.fat ", 0) == 0 || line == "FATs differ but appear to be intact." ||
                        line == "  Using first FAT." || line.rfind("Reclaimed ", 0) == 0 ||
                        line == "Leaving filesystem unchanged." || line.empty() ||
                        line.find(" files, ") != std::string::npos || line.rfind("/", 0) == 0 ||
                        (line.rfind("  File size is ", 0) == 0 && line.find(", cluster chain length is > ") != std::string::npos) ||
                        line.rfind("  Truncating file to ", 0) == 0;
    if (!benign) {
      ADD_FAILURE() << fsck.output;
      return false;
    }
  }
  return true;
}

}  // namespace faultmatrix
