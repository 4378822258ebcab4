#include "trambin/undelete.h"

#include <algorithm>

#include "disk/drive_context.h"
#include "disk/entry_restore.h"
#include "textscreen/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/entry_listing.h"

namespace trambin {
namespace {

using textscreen::operator""_msg;

constexpr std::int32_t messageColumn = 60;
constexpr std::int32_t messageColour = 0x74;
constexpr std::int32_t errorPauseSeconds = 2;

void showMessage(Trambin& program, const FixedText<20>& message) {
  program.screen.writeTextAt(message.span(), 20, program.selectedRow, messageColumn,
                             messageColour);
}

void refuse(Trambin& program, const FixedText<20>& message, NameText& name) {
  showMessage(program, message);
  textscreen::soundError(program.os);
  program.screen.pause(errorPauseSeconds);
  name[0] = '?';
}

}  // namespace

AfterUndelete undeleteSelectedEntry(Trambin& program) {
  EntryList& list = program.entryList;
  const std::int32_t k = program.selectedEntry;
  NameText& name = list.names[static_cast<std::size_t>(k - 1)];
  const auto p = static_cast<std::size_t>(list.at(k));

  // The full path of the restored name, ended by a NUL.
  const PathText& path = program.currentPath();
  std::int32_t n = 0, m = 0;
  textscreen::trimmedLength(path.span(), n);
  textscreen::trimmedLength(name.span(), m);
  FixedText<64> existenceProbe;
  std::size_t at = 0;
  auto append = [&](std::uint8_t c) {
    if (at < existenceProbe.size()) existenceProbe[at++] = c;
  };
  for (std::int32_t i = 0; i < n; ++i) append(path[static_cast<std::size_t>(i)]);
  append('\\');
  for (std::int32_t i = 0; i < m; ++i) append(name[static_cast<std::size_t>(i)]);
  append(0);

  std::int32_t matchCount = 1;
  std::array<NameText, 1> found{};
  program.os.findFiles(existenceProbe.span(), 0x7F, matchCount, std::span(found));
  if (matchCount != 0) {
    refuse(program, program.screen.messages().field("Datei existiert!    "_msg), name);
    writeListedEntry(program.screen, list, k, program.selectedRow);
    return AfterUndelete::Reselect;
  }

  std::int32_t status = -1;
  disk::restoreDeletedEntry(program.disk, name[0], list.chunkSectors[p], list.offsets[p], status);
  if (status == 0) {
    const AttributeText& attributes = list.attributes[p];
    if (std::find(attributes.bytes.begin(), attributes.bytes.end(), 'D') !=
        attributes.bytes.end()) {
      showMessage(program, program.screen.messages().field("Verzeichnis gerettet"_msg));
      textscreen::soundSuccess(program.os);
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
    return AfterUndelete::Relist;
  }

  refuse(program, program.screen.messages().field("Retten nicht möglich"_msg), name);
  list.startStates[p] = -1;
  writeListedEntry(program.screen, list, k, program.selectedRow);
  return AfterUndelete::Reselect;
}

}  // namespace trambin
