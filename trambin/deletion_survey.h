#pragma once
// Which directories of the drive hold deleted entries: read once per scan of the drive, when
// the user first asks for the previous or next directory with deletions.

#include <cstdint>
#include <vector>

#include "trambin/trambin.h"

namespace trambin {

struct DeletionSurvey {
  bool done = false;
  std::vector<bool> holdsDeleted;  // by tree index - 1, for every directory of the tree

  // Directories that hold deleted entries, and the place of directory index among them.
  std::int32_t count(std::int32_t directoryCount) const;
  std::int32_t ordinal(std::int32_t directoryIndex) const;
  // The nearest directory after (forward) or before directoryIndex that holds deleted entries;
  // 0 when there is none.
  std::int32_t nearest(std::int32_t directoryIndex, std::int32_t directoryCount,
                       bool forward) const;
  void note(std::int32_t directoryIndex, bool holds);
};

// Lists the deleted entries of every directory of the program's tree; false when a directory
// cannot be read (the disk layer has then released the drive).
bool surveyDeletions(Trambin& program, DeletionSurvey& survey);

}  // namespace trambin
