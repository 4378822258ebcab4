#include "trambin/undelete.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "storage/drives.h"
#include "storage/transaction.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/dialog_box.h"
#include "trambin/entry_listing.h"
#include "trambin/fat_dialogs.h"

namespace trambin {
namespace {

using platform::operator""_msg;

constexpr std::int32_t messageColumn = 60;
constexpr std::int32_t messageColour = 0x74;
constexpr std::int32_t errorPauseSeconds = 2;
constexpr std::int32_t questionColour = 0x4F;  // the message line's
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

// A tree restore whose files include undetermined ones asks first, on the message line, with the
// yes and no letters of the key line in the language: the yes letter brings them back too, N or
// Escape leaves them deleted. The key line comes back afterwards.
bool undeterminedWanted(Trambin& program, const disk::TreeFiles& files) {
  auto& screen = program.screen;
  const platform::Messages& texts = screen.messages();
  clearBox(screen, 1, 78, 2, 2, backgroundColour);
  const std::string question = texts.line("Darin regenerierbar: %1, fragmentiert?: %2. Auch diese retten?"_msg,
                                          {std::to_string(files.determined), std::to_string(files.undetermined)});
  writeCentred(screen, platform::bytesOf(question).first(std::min<std::size_t>(question.size(), 78)), 2, questionColour);
  clearBox(screen, 1, 78, 24, 2, backgroundColour);
  const bool wanted = answeredYes(program);
  writeMainKeyLine(screen);
  writeKeyLineMarker(screen, program.listLiveEntries);
  clearBox(screen, 1, 78, 2, 2, backgroundColour);  // the listing that follows writes the path again
  return wanted;
}

// What the message line says after the listing that follows a tree restore.
std::string treeRestoredNote(const platform::Messages& texts, const disk::TreeFiles& files, bool withUndetermined) {
  const std::string all = std::to_string(files.determined + (withUndetermined ? files.undetermined : 0));
  const std::string undetermined = std::to_string(files.undetermined);
  if (files.undetermined == 0) return texts.line("Gerettete Dateien: %1"_msg, {all});
  if (withUndetermined) return texts.line("Gerettete Dateien: %1, davon fragmentiert?: %2"_msg, {all, undetermined});
  return texts.line("Gerettete Dateien: %1; fragmentiert? und noch gelöscht: %2"_msg,
                    {all, undetermined});
}

// A failed restore leaves the volume as it was (the journal takes back what reached it): the
// entry's rating is read from the volume again, not taken for lost.
std::int32_t rateAfresh(Trambin& program, const EntryList& list, std::size_t p) {
  EntryList fresh;
  fresh.count = maxListedEntries + 1;
  program.disk.listDirectoryEntries(0, program.currentDirectorySector(), fresh.count, fresh);
  for (std::int32_t q = 0; q < std::min(fresh.count, maxListedEntries); ++q) {
    const auto at = static_cast<std::size_t>(q);
    if (fresh.chunkSectors[at] == list.chunkSectors[p] && fresh.offsets[at] == list.offsets[p])
      return fresh.startStates[at];
  }
  return -1;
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
    // Every entry but the volume label, which bears no name a file or directory could take.
    program.os.findFiles(existenceProbe, 0x37, matchCount, std::span(found));
  }
  if (matchCount != 0) {
    refuse(program, program.screen.messages().field("Datei existiert!    "_msg), name, shownFirst);
    writeListedEntry(program.screen, list, k, program.selectedRow);
    return AfterUndelete::Reselect;
  }

  // A directory, or an entry of a deleted one (whose directories come back with it), brings back
  // a tree: the undetermined files in it only when the user wants them.
  const AttributeText& attributes = list.attributes[p];
  const bool tree = std::find(attributes.bytes.begin(), attributes.bytes.end(), 'D') != attributes.bytes.end() ||
                    insideDeletedDirectory(path);
  disk::TreeFiles files;
  bool withUndetermined = true;
  if (tree) {
    std::int32_t counted = -1;
    program.disk.treeFilesOfRestore(list.chunkSectors[p], list.offsets[p], files, counted);
    if (counted == 0 && files.undetermined > 0) withUndetermined = undeterminedWanted(program, files);
  }
  std::int32_t status = -1;
  program.disk.restoreDeletedEntry(name[0], list.chunkSectors[p], list.offsets[p], status, withUndetermined, files);
  if (status == 0) {
    if (tree) {
      const platform::Messages& texts = program.screen.messages();
      if (files.determined + files.undetermined > 0) program.pendingNote = treeRestoredNote(texts, files, withUndetermined);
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
  // Another program wrote to the volume meanwhile: the listing rests on a FAT of before, and the
  // drive is read again.
  const platform::JournalDevice* device = program.os.drives().journalDevice(path[0] - 'A');
  if (device && device->changedOutside()) {
    program.pendingNote = program.screen.messages().line(
        "Ein anderes Programm hat das Laufwerk verändert: es wird neu gelesen"_msg);
    program.rememberedDirectory[static_cast<std::size_t>(program.currentDriveIndex)] =
        program.currentDirectoryIndex;
    program.disk.closeDrive();
    return AfterUndelete::Rescan;
  }
  list.startStates[p] = rateAfresh(program, list, p);
  writeListedEntry(program.screen, list, k, program.selectedRow);
  return AfterUndelete::Reselect;
}

}  // namespace trambin
