#include "trambin/undelete.h"

#include <algorithm>
#include <vector>

#include "disk/disk_access.h"
#include "textscreen/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/entry_listing.h"

namespace trambin {
namespace {

using platform::operator""_msg;

constexpr std::int32_t messageColumn = 60;
constexpr std::int32_t messageColour = 0x74;
constexpr std::int32_t errorPauseSeconds = 2;
// How long a success stays on its row when no key comes: 1.5 s in timer ticks.
constexpr std::int32_t successTicks = 27;

void showMessage(Trambin& program, const FixedText<20>& message) {
  program.screen.writeTextAt(message.span(), 20, program.selectedRow, messageColumn,
                             messageColour);
}

// The success is read before the listing is drawn again over it; a key cuts the wait short
// and stays waiting for the listing.
void holdSuccess(Trambin& program) {
  for (std::int32_t t = 0; t < successTicks; ++t) {
    std::int32_t code = 0;
    std::int32_t kind = -1;
    program.screen.peekKey(code, kind);
    if (kind != -1) return;
    program.os.clock().waitTicks(1);
  }
}

void refuse(Trambin& program, const FixedText<20>& message, NameText& name, std::uint8_t shownFirst) {
  showMessage(program, message);
  textscreen::soundError(program.os);
  program.screen.pause(errorPauseSeconds);
  name[0] = shownFirst;
}

// A directory of the tree that is still deleted (its path names it "?..."): there is no path to
// search in, and the disk layer looks for the name in the entry's own directory cluster.
bool insideDeletedDirectory(const PathText& path) {
  return std::find(path.bytes.begin(), path.bytes.end(), '?') != path.bytes.end();
}

}  // namespace

AfterUndelete undeleteSelectedEntry(Trambin& program, std::uint8_t shownFirst) {
  EntryList& list = program.entryList;
  const std::int32_t k = program.selectedEntry;
  NameText& name = list.names[static_cast<std::size_t>(k - 1)];
  const auto p = static_cast<std::size_t>(list.at(k));

  // The full path of the restored name, ended by a NUL. The directory's path is read from the
  // disk: the tree holds it cut to 50 characters, and a cut path names another directory or
  // none. A path that cannot be made out counts as a failed search.
  const PathText& path = program.currentPath();
  const auto below = program.disk.directoryPathOf(program.currentDirectorySector());
  std::int32_t m = 0;
  textscreen::trimmedLength(name.span(), m);
  std::vector<std::uint8_t> existenceProbe;
  existenceProbe.reserve(2 + (below ? below->size() : 0) + 1 + static_cast<std::size_t>(m) + 1);
  existenceProbe.push_back(path[0]);
  existenceProbe.push_back(path[1]);
  if (below) existenceProbe.insert(existenceProbe.end(), below->begin(), below->end());
  existenceProbe.push_back('\\');
  existenceProbe.insert(existenceProbe.end(), name.bytes.begin(), name.bytes.begin() + m);
  existenceProbe.push_back(0);

  // A live-looking entry restored under its own name would find itself.
  const bool ownName = shownFirst != '?' && name[0] == shownFirst;
  std::int32_t matchCount = insideDeletedDirectory(path) || ownName ? 0 : -1;
  std::array<NameText, 1> found{};
  if (below && matchCount != 0) {
    matchCount = 1;
    program.os.findFiles(existenceProbe, 0x7F, matchCount, std::span(found));
  }
  if (matchCount != 0) {
    refuse(program, program.screen.messages().field("Datei existiert!    "_msg), name, shownFirst);
    writeListedEntry(program.screen, list, k, program.selectedRow);
    return AfterUndelete::Reselect;
  }

  std::int32_t status = -1;
  program.disk.restoreDeletedEntry(name[0], list.chunkSectors[p], list.offsets[p], status);
  if (status == 0) {
    const AttributeText& attributes = list.attributes[p];
    // A directory, or an entry of a deleted one (whose directories came back with it): the tree changed.
    if (std::find(attributes.bytes.begin(), attributes.bytes.end(), 'D') != attributes.bytes.end() ||
        insideDeletedDirectory(path)) {
      const platform::Messages& texts = program.screen.messages();
      showMessage(program, insideDeletedDirectory(path) && attributes[1] != 'D'
                               ? texts.field("Datei gerettet!     "_msg)
                               : texts.field("Verzeichnis gerettet"_msg));
      textscreen::soundSuccess(program.os);
      holdSuccess(program);
      program.rememberedDirectory[static_cast<std::size_t>(program.currentDriveIndex)] =
          program.currentDirectoryIndex;
      program.disk.closeDrive();
      if (program.currentDriveIndex >= 1)
        program.currentDriveLetter =
            program.driveLetters[static_cast<std::size_t>(program.currentDriveIndex - 1)];
      return AfterUndelete::Rescan;
    }
    showMessage(program, program.screen.messages().field("Datei gerettet!     "_msg));
    textscreen::soundSuccess(program.os);
    holdSuccess(program);
    return AfterUndelete::Relist;
  }

  refuse(program, program.screen.messages().field("Retten nicht möglich"_msg), name, shownFirst);
  list.startStates[p] = -1;
  writeListedEntry(program.screen, list, k, program.selectedRow);
  return AfterUndelete::Reselect;
}

}  // namespace trambin
