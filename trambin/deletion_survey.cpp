/*
 * Keeps one flag per directory of the tree, telling whether it holds deleted entries, and answers
 * counting and neighbour queries from those flags. The survey fills them in one pass over the
 * tree; afterwards single flags can be corrected without reading the drive again. Directory
 * indexes start at 1, so index i is found at position i - 1.
 */
#include "trambin/deletion_survey.h"

#include <algorithm>

#include "disk/disk_access.h"

namespace trambin {

std::int32_t DeletionSurvey::count(std::int32_t directoryCount) const {
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(directoryCount, 0)), holdsDeleted.size());
  return static_cast<std::int32_t>(std::count(holdsDeleted.begin(), holdsDeleted.begin() + static_cast<std::ptrdiff_t>(n), true));
}

// With flags set for directories 2, 5 and 7, index 5 gives 2. An index without a flag gives the
// number of flagged directories before it: 6 also gives 2.
std::int32_t DeletionSurvey::ordinal(std::int32_t directoryIndex) const {
  return count(directoryIndex);
}

std::int32_t DeletionSurvey::nearest(std::int32_t directoryIndex, std::int32_t directoryCount,
                                     bool forward) const {
  // The search doesn't wrap round: past either end it gives 0.
  const std::int32_t last = std::min(directoryCount, static_cast<std::int32_t>(holdsDeleted.size()));
  for (std::int32_t i = forward ? directoryIndex + 1 : directoryIndex - 1; i >= 1 && i <= last;
       i += forward ? 1 : -1)
    if (holdsDeleted[static_cast<std::size_t>(i - 1)]) return i;
  return 0;
}

// Ignored until a survey has completed, since the flags are not yet valid.
void DeletionSurvey::note(std::int32_t directoryIndex, bool holds) {
  if (done && directoryIndex >= 1 && static_cast<std::size_t>(directoryIndex) <= holdsDeleted.size())
    holdsDeleted[static_cast<std::size_t>(directoryIndex - 1)] = holds;
}

bool surveyDeletions(Trambin& program, DeletionSurvey& survey) {
  // Lists of its own, so that the shown directory's entries stay as they are; one deleted entry
  // is enough to tell.
  disk::EntryLists list(1);
  const std::int32_t deletedEntries = 0;
  const std::int32_t directories = std::max(program.directoryTree.count, 0);
  survey.holdsDeleted.assign(static_cast<std::size_t>(directories), false);
  for (std::int32_t i = 1; i <= directories; ++i) {
    // Set anew for each directory because the call overwrites it with its result, -1 for a failed
    // read.
    std::int32_t count = 1;
    program.disk.listDirectoryEntries(deletedEntries, program.directoryTree.sectors[static_cast<std::size_t>(i - 1)],
                                      count, list);
    if (count == -1) {
      survey.done = false;
      return false;
    }
    survey.holdsDeleted[static_cast<std::size_t>(i - 1)] = count > 0;
  }
  survey.done = true;
  return true;
}

}  // namespace trambin
