#pragma once
// The drive's directory tree and the shown directory's entries: reading them through the disk
// layer, sorting them by name, and the directory shown first after start-up.

#include <algorithm>
#include <cstdint>
#include <span>

#include "trambin/trambin.h"

namespace trambin {

// Bubble sort over the full fixed length, byte by byte as unsigned CP437 codes; each companion
// value moves with its name and equal names keep their order.
template <std::size_t N>
void sortByName(const std::int32_t& count, std::span<FixedText<N>> names,
                std::span<std::int32_t> companion) {
  const std::int32_t n =
      std::min<std::int32_t>(count, static_cast<std::int32_t>(std::min(names.size(), companion.size())));
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= n - i; ++j) {
      auto& a = names[static_cast<std::size_t>(j - 1)];
      auto& b = names[static_cast<std::size_t>(j)];
      if (std::lexicographical_compare(b.bytes.begin(), b.bytes.end(), a.bytes.begin(),
                                       a.bytes.end())) {
        std::swap(a, b);
        std::swap(companion[static_cast<std::size_t>(j - 1)],
                  companion[static_cast<std::size_t>(j)]);
      }
    }
  }
}

// Scans the tree of the program's current drive (releasing the drive first); the count is -1
// when the drive cannot be read.
void scanDirectoryTree(Trambin& program);
void sortDirectoryTree(Trambin& program);

// Reads the shown directory in the current listing mode; the count is -1 on failure.
void readDirectory(Trambin& program);
// Identity permutation, then the names sorted with it.
void sortEntries(Trambin& program);

// The tree index of the system's current directory on the current drive, or 1.
std::int32_t startDirectoryIndex(Trambin& program);

}  // namespace trambin
