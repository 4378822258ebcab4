#include "trambin/deletion_survey.h"

#include <algorithm>
#include <memory>

#include "disk/disk_access.h"

namespace trambin {

namespace {
std::size_t slot(std::int32_t directoryIndex) {
  return static_cast<std::size_t>(std::clamp(directoryIndex, 1, treeCapacity) - 1);
}
}  // namespace

std::int32_t DeletionSurvey::count(std::int32_t directoryCount) const {
  const auto n = static_cast<std::ptrdiff_t>(std::clamp(directoryCount, 0, treeCapacity));
  return static_cast<std::int32_t>(std::count(holdsDeleted.begin(), holdsDeleted.begin() + n, true));
}

std::int32_t DeletionSurvey::ordinal(std::int32_t directoryIndex) const {
  return count(directoryIndex);
}

std::int32_t DeletionSurvey::nearest(std::int32_t directoryIndex, std::int32_t directoryCount,
                                     bool forward) const {
  const std::int32_t last = std::min(directoryCount, treeCapacity);
  for (std::int32_t i = forward ? directoryIndex + 1 : directoryIndex - 1; i >= 1 && i <= last;
       i += forward ? 1 : -1)
    if (holdsDeleted[slot(i)]) return i;
  return 0;
}

void DeletionSurvey::note(std::int32_t directoryIndex, bool holds) {
  if (done && directoryIndex >= 1 && directoryIndex <= treeCapacity)
    holdsDeleted[slot(directoryIndex)] = holds;
}

bool surveyDeletions(Trambin& program, DeletionSurvey& survey) {
  // A listing of its own, so that the shown directory's entries stay as they are.
  auto list = std::make_unique<EntryList>();
  const std::int32_t deletedEntries = 0;
  survey.holdsDeleted.fill(false);
  const std::int32_t directories = std::min(program.directoryTree.count, treeCapacity);
  for (std::int32_t i = 1; i <= directories; ++i) {
    list->count = entryCapacity;
    const std::int32_t sector = program.directoryTree.sectors[slot(i)];
    program.disk.listDirectoryEntries(
        deletedEntries, sector, list->count, std::span(list->names), std::span(list->attributes),
        std::span(list->dates), std::span(list->times), std::span(list->sizes),
        std::span(list->startClusters), std::span(list->startSectors),
        std::span(list->chunkSectors), std::span(list->offsets), std::span(list->startStates));
    if (list->count == -1) {
      survey.done = false;
      return false;
    }
    survey.holdsDeleted[slot(i)] = list->count > 0;
  }
  survey.done = true;
  return true;
}

}  // namespace trambin
