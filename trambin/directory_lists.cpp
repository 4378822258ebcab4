#include "trambin/directory_lists.h"

#include "disk/disk_access.h"
#include "textscreen/os_services.h"
#include "textscreen/text_screen.h"

namespace trambin {

void scanDirectoryTree(Trambin& program) {
  DirectoryTree& tree = program.directoryTree;
  // The disk layer opens only a released drive.
  program.disk.closeDrive();
  tree.count = treeCapacity;
  program.disk.openDriveAndScanTree(program.currentDriveLetter, std::span(tree.paths),
                                    std::span(tree.sectors), tree.count);
}

void sortDirectoryTree(Trambin& program) {
  DirectoryTree& tree = program.directoryTree;
  sortByName<50>(tree.count, tree.paths, tree.sectors);
}

void readDirectory(Trambin& program) {
  EntryList& list = program.entryList;
  list.count = entryCapacity;
  std::int32_t sector = program.currentDirectorySector();
  program.disk.listDirectoryEntries(
      program.listLiveEntries, sector, list.count, std::span(list.names),
      std::span(list.attributes), std::span(list.dates), std::span(list.times),
      std::span(list.sizes), std::span(list.startClusters), std::span(list.startSectors),
      std::span(list.chunkSectors), std::span(list.offsets), std::span(list.startStates));
}

void sortEntries(Trambin& program) {
  EntryList& list = program.entryList;
  for (std::int32_t k = 0; k < entryCapacity; ++k) list.permutation[static_cast<std::size_t>(k)] = k;
  sortByName<12>(list.count, list.names, list.permutation);
}

std::int32_t startDirectoryIndex(Trambin& program) {
  FixedText<64> current;
  std::int32_t status = 0;
  program.os.getCurrentDirectory(current.span(), status);
  if (status != 0) return 1;
  // The text ends at its NUL; what follows it is no part of the name.
  for (std::size_t i = 0; i < current.size(); ++i)
    if (current[i] == 0) {
      for (; i < current.size(); ++i) current[i] = ' ';
    }
  std::int32_t length = 0;
  textscreen::trimmedLength(current.span(), length);
  const DirectoryTree& tree = program.directoryTree;
  if (length == 0 || tree.count < 1) return 1;

  // Characters 4 to 50 of a path against the current directory, the shorter side blank-filled.
  const auto l = static_cast<std::size_t>(length);
  const std::size_t span = std::max<std::size_t>(PathText::size() - 3, l);
  for (std::int32_t k = 0; k < tree.count; ++k) {
    const PathText& path = tree.paths[static_cast<std::size_t>(k)];
    bool equal = true;
    for (std::size_t i = 0; i < span && equal; ++i) {
      const std::uint8_t a = i + 3 < PathText::size() ? path[i + 3] : ' ';
      const std::uint8_t b = i < l ? current[i] : ' ';
      equal = a == b;
    }
    if (equal) return k + 1;
  }
  return 1;
}

}  // namespace trambin
