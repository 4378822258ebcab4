#pragma once
// The drive's directory tree and the shown directory's entries: reading them through the disk
// layer, sorting them by name, and the directory shown first after start-up.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "language/messages.h"
#include "trambin/trambin.h"

namespace trambin {

// Sorts the first count names byte by byte as unsigned CP437 codes over their full fixed length;
// each companion value moves with its name and equal names keep their order.
template <std::size_t N>
void sortByName(const std::int32_t& count, std::span<FixedText<N>> names,
                std::span<std::int32_t> companion) {
  const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(
      count, 0, static_cast<std::int64_t>(std::min(names.size(), companion.size()))));
  // One index of 4 bytes a name and no copies: the listing is sorted while the volume's claims
  // are being held.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (std::lexicographical_compare(names[a].bytes.begin(), names[a].bytes.end(), names[b].bytes.begin(), names[b].bytes.end()))
      return true;
    return a < b && !std::lexicographical_compare(names[b].bytes.begin(), names[b].bytes.end(), names[a].bytes.begin(),
                                                  names[a].bytes.end());
  });
  // Place i takes what was at order[i], cycle by cycle; a placed index points at itself.
  for (std::size_t i = 0; i < n; ++i) {
    if (order[i] == i) continue;
    const FixedText<N> name = names[i];
    const std::int32_t value = companion[i];
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      names[at] = names[from];
      companion[at] = companion[from];
      order[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    names[at] = name;
    companion[at] = value;
    order[at] = static_cast<std::uint32_t>(at);
  }
}

// The path as the 50 columns of a title show it: whole when it fits, else the drive ("C:"),
// "..." and the longest end that begins at a backslash and fits ("C:...\DEEP\DIR"), so that two
// directories never look the same.
PathText shownPath(std::span<const std::uint8_t> wholePath);

// Scans the tree of the program's current drive (releasing the drive first); the count is -1
// when the drive cannot be read. Every directory is listed, up to maxDirectories.
void scanDirectoryTree(Trambin& program);
void sortDirectoryTree(Trambin& program);

// Reads the shown directory in the current listing mode, every entry up to maxListedEntries; the
// count is -1 on failure. Deleted entries are rated by their start cluster until the volume's
// claims are worked out (ratingsPending).
void readDirectory(Trambin& program);
// Identity permutation, then the names sorted with it.
void sortEntries(Trambin& program);

// The tree index of the system's current directory on the current drive, or 1.
std::int32_t startDirectoryIndex(Trambin& program);

// What the bounds of the last scan or of the last listing left out, for the message line (CP437);
// empty when nothing.
std::string treeLeftOutNote(const platform::Messages& texts, const DirectoryTree& tree);
std::string listLeftOutNote(const platform::Messages& texts, const EntryList& list);

}  // namespace trambin
