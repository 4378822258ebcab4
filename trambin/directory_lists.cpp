/*
 * Fills the program's directory tree and entry list through the disk layer, puts both in name
 * order and words the notes for what did not fit. Both reads ask for one item more than the bound
 * and trim the surplus, which sets the cut flags the notes depend on. Reading comes before
 * sorting, and an index from startDirectoryIndex holds only until the tree is sorted again.
 */
#include "trambin/directory_lists.h"

#include "disk/disk_access.h"
#include "platform/cp437.h"
#include "language/messages.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"

namespace trambin {

using platform::operator""_msg;

void scanDirectoryTree(Trambin& program) {
  DirectoryTree& tree = program.directoryTree;
  // The disk layer opens only a released drive.
  program.disk.closeDrive();
  // One more than the bound: whether the bound left any out.
  tree.count = maxDirectories + 1;
  program.disk.openDriveAndScanTree(program.currentDriveLetter, tree, tree.count);
  // A failed scan's count of -1 is not above the bound, so cut becomes false and -1 stays for the
  // caller.
  tree.cut = tree.count > maxDirectories;
  if (tree.cut) tree.count = maxDirectories;
}

void sortDirectoryTree(Trambin& program) {
  DirectoryTree& tree = program.directoryTree;
  sortByName<50>(tree.count, tree.paths, tree.sectors);
}

void readDirectory(Trambin& program) {
  EntryList& list = program.entryList;
  list.count = maxListedEntries + 1;
  // The listing shows before the volume-wide work behind its ratings (MainLoop::awaitRatings).
  program.disk.rateLater(true);
  program.disk.listDirectoryEntries(program.listLiveEntries, program.currentDirectorySector(), list.count, list);
  program.disk.rateLater(false);
  list.cut = list.count > maxListedEntries;
  if (list.cut) list.count = maxListedEntries;
  // Only a listing of deleted entries waits for ratings; an empty or failed one (count 0 or -1)
  // has nothing to rate.
  list.ratingsPending = program.listLiveEntries == 0 && list.count > 0 && !program.disk.claimsWorkedOut();
}

void sortEntries(Trambin& program) {
  EntryList& list = program.entryList;
  // A failed read leaves -1, which as std::size_t would ask resize for a huge vector.
  const auto n = static_cast<std::size_t>(std::max(list.count, 0));
  list.permutation.resize(n);
  for (std::size_t k = 0; k < n; ++k) list.permutation[k] = static_cast<std::int32_t>(k);
  // The names move, while the other columns stay in read order and are reached through the
  // permutation. Read as C, A, B, the names become A, B, C and the permutation 1, 2, 0.
  sortByName<12>(list.count, list.names, list.permutation);
}

PathText shownPath(std::span<const std::uint8_t> whole) {
  PathText shown;
  if (whole.size() <= PathText::size()) {
    shown.assign(whole);
    return shown;
  }
  constexpr std::size_t head = 5;  // "C:..."
  const std::size_t room = PathText::size() - head;
  // With 50 columns the room is 45: a path of 60 characters starts its search for a backslash at
  // 15, and moving on can only shorten the tail.
  std::size_t from = whole.size() - room;
  while (from < whole.size() && whole[from] != '\\') ++from;
  // A last name longer than the room (not an 8.3 name) shows its own end.
  if (from == whole.size()) from = whole.size() - room;
  shown[0] = whole[0];
  shown[1] = whole[1];
  shown[2] = shown[3] = shown[4] = '.';
  std::copy(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.end(), shown.bytes.begin() + head);
  return shown;
}

std::string treeLeftOutNote(const platform::Messages& texts, const DirectoryTree& tree) {
  if (tree.leftOut > 0)
    return tree.leftOut == 1
               ? texts.line("Nicht gezeigt, da zu tief oder mit zu langem Pfad: 1 Verzeichnis"_msg)
               : texts.line("Nicht gezeigt, da zu tief oder mit zu langem Pfad: %1 Verzeichnisse"_msg,
                            {std::to_string(tree.leftOut)});
  if (tree.cut)
    return texts.line("Nur die ersten %1 Verzeichnisse gezeigt"_msg, {std::to_string(maxDirectories)});
  return {};
}

std::string listLeftOutNote(const platform::Messages& texts, const EntryList& list) {
  if (!list.cut) return {};
  return texts.line("Nur die ersten %1 Einträge gezeigt"_msg, {std::to_string(maxListedEntries)});
}

std::int32_t startDirectoryIndex(Trambin& program) {
  FixedText<64> current;
  std::int32_t status = 0;
  program.os.getCurrentDirectory(current.span(), status);
  if (status != 0) return 1;
  // The text ends at its NUL; what follows it is no part of the name.
  for (std::size_t i = 0; i < current.size(); ++i)
    if (current[i] == 0) {
      // The inner loop advances the outer index too, so both end here.
      for (; i < current.size(); ++i) current[i] = ' ';
    }
  std::int32_t length = 0;
  textscreen::trimmedLength(current.span(), length);
  const DirectoryTree& tree = program.directoryTree;
  if (length == 0 || tree.count < 1) return 1;

  // Characters 4 to 50 of a path against the current directory, the shorter side blank-filled.
  const auto l = static_cast<std::size_t>(length);
  // At least 47 characters are compared, so DOS does not match a path going on as DOS\UTIL. A
  // longer current directory matches nothing, since its rest meets blanks.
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
