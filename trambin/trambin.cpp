#include "trambin/trambin.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "disk/disk_access.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/directory_lists.h"
#include "trambin/entry_listing.h"
#include "trambin/block_recovery.h"
#include "trambin/deletion_survey.h"
#include "trambin/dialog_box.h"
#include "trambin/drive_information.h"
#include "trambin/fat_dialogs.h"
#include "trambin/undelete.h"

namespace trambin {
namespace {

using platform::operator""_cp;
using platform::operator""_msg;

constexpr std::int32_t frameColour = 0x17;
constexpr std::int32_t listColour = 0x1F;
constexpr std::int32_t progressColour = 0x5F;
constexpr std::int32_t pathColour = 0x4F;
constexpr std::int32_t titleColour = 0x1E;
constexpr std::int32_t firstListRow = 4, lastListRow = 22, listRows = 19;
constexpr std::int32_t pageLines = 15;
constexpr std::int32_t scanCodeF1 = 0x3B, scanCodeF10 = 0x44;
constexpr std::int32_t escapeCode = 0x1B;
constexpr std::int32_t longNameRow = 23;

constexpr auto letterField = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz"_cp;

bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The lower-case form of a CP437 upper-case umlaut (the ones the field's upper-casing knows), else 0.
std::uint8_t lowerUmlautOf(std::uint8_t c) {
  switch (c) {
    case 0x8E: return 0x84;  // Ä ä
    case 0x99: return 0x94;  // Ö ö
    case 0x9A: return 0x81;  // Ü ü
    default: return 0;
  }
}

// The keys that find deleted entries, as the selection field reports them and as a poll reads
// them: Shift-F1 / Shift-F2, their Linux-console forms F11 / F12, and Shift-Tab / Tab, which
// every terminal sends.
std::int32_t deletionsActionOfEndKey(std::int32_t endKey) {
  using namespace textscreen::endkey;
  if (endKey == ShiftF1 || endKey == F11 || endKey == ShiftTab) return action::PreviousWithDeletions;
  if (endKey == ShiftF2 || endKey == F12 || endKey == Tab) return action::NextWithDeletions;
  return endKey;
}
std::int32_t deletionsActionOfKey(std::int32_t kind, std::int32_t code) {
  if (kind == textscreen::kind::Control && code == 0x09) return action::NextWithDeletions;
  if (kind == textscreen::kind::Control || kind == textscreen::kind::Capital ||
      kind == textscreen::kind::Small || kind == textscreen::kind::Digit ||
      kind == textscreen::kind::OtherCharacter)
    return 0;
  if (code == 0x0F || code == 0x54 || code == 0x85) return action::PreviousWithDeletions;
  if (code == 0x55 || code == 0x86) return action::NextWithDeletions;
  return 0;
}

}  // namespace

// The steps of the main loop.
enum class Step { Scan, FrameTexts, Relist, Select, Dispatch, Idle, End };

// The loop itself: one method a step, each returning the step that follows.
class MainLoop {
 public:
  explicit MainLoop(Trambin& program) : p_(program), screen_(program.screen) {}

  std::int32_t run() {
    titleScreen();
    const bool driveFound = chooseDrive();
    bool clearListArea = !driveFound;
    Step step = Step::Scan;
    while (step != Step::End) {
      switch (step) {
        case Step::Scan: step = scan(clearListArea); clearListArea = true; break;
        case Step::FrameTexts: frameTexts(); step = Step::Relist; break;
        case Step::Relist: step = relist(); break;
        case Step::Select: step = select(); break;
        case Step::Dispatch: step = dispatch(); break;
        case Step::Idle: step = idle(); break;
        case Step::End: break;
      }
    }
    return exitStatus_;
  }

  // Reads one key, waiting or not, and turns a command key into its action bit; result 1 when
  // the action changed.
  static std::int32_t pollCommandKey(textscreen::TextScreen& screen, std::int32_t driveIndex,
                                     std::int32_t driveCount, std::int32_t directoryIndex,
                                     std::int32_t directoryCount, std::int32_t entryCount,
                                     std::int32_t& action, std::int32_t wait) {
    std::int32_t code = 0;
    std::int32_t kind = wait == 0 ? textscreen::kind::Look : 1;
    screen.readKey(code, kind);
    if (kind == textscreen::kind::Look) return 0;
    const std::int32_t before = action;
    takeCommandKey(code, kind, driveIndex, driveCount, directoryIndex, directoryCount, entryCount, action);
    return action != before ? 1 : 0;
  }

  // Sets action to the bit of a command key allowed by the positions given.
  static void takeCommandKey(std::int32_t code, std::int32_t kind, std::int32_t driveIndex, std::int32_t driveCount,
                             std::int32_t directoryIndex, std::int32_t directoryCount, std::int32_t entryCount,
                             std::int32_t& action) {
    if (kind == textscreen::kind::Control && code == escapeCode) {
      action = action::Escape;
    } else if (const std::int32_t jump = deletionsActionOfKey(kind, code); jump != 0) {
      if (directoryIndex != 0) action = jump;
    } else if (kind == textscreen::kind::FunctionKey && code >= scanCodeF1 &&
               code <= scanCodeF10) {
      switch (code - scanCodeF1 + 1) {
        case 1: if (directoryIndex > 1) action = action::PreviousDirectory; break;
        case 2:
          if (directoryIndex != 0 && directoryIndex != directoryCount)
            action = action::NextDirectory;
          break;
        case 3: if (driveIndex > 1) action = action::PreviousDrive; break;
        case 4: if (driveIndex != 0 && driveIndex != driveCount) action = action::NextDrive; break;
        case 6: action = action::ListingMode; break;
        case 7: if (entryCount != 0) action = action::BlockRecovery; break;
        case 8: action = action::DriveInformation; break;
        case 9: action = action::SaveFat; break;
        case 10: action = action::RestoreFat; break;
        default: break;
      }
    }
  }

 private:
  // --- Start-up ---

  void titleScreen() {
    screen_.fillBox(23, 78, 2, 2, ' ', frameColour, 0);
    screen_.drawFrame(25, 80, 1, 1, 0, frameColour, 0);
    screen_.drawFrame(21, 80, 3, 1, 0, frameColour, 0);
    const auto joinLeft = "╠"_cp, joinRight = "╣"_cp;
    screen_.writeTextAt(joinLeft.span(), 1, 3, 1, frameColour);
    screen_.writeTextAt(joinLeft.span(), 1, 23, 1, frameColour);
    screen_.writeTextAt(joinRight.span(), 1, 3, 80, frameColour);
    screen_.writeTextAt(joinRight.span(), 1, 23, 80, frameColour);
    const auto banner = "MOVAK"_cp;
    std::int32_t length = 5, shade = 0, variant = 5;
    screen_.drawBanner(banner.span(), length, 6, 100, shade, 0x1F, variant);
    const platform::Messages& texts = screen_.messages();
    const std::string subtitle = texts.line("MANAGEMENT GELÖSCHTER EINTRÄGE"_msg);
    const std::string version = texts.line("Version: 2/93"_msg);
    writeCentred(screen_, platform::bytesOf(subtitle), 16, titleColour);
    writeCentred(screen_, platform::bytesOf(version), 17, titleColour);
  }

  // The drive list and the position of the current drive in it; false when the current drive
  // is not in the list (the program then starts on the first drive).
  bool chooseDrive() {
    p_.os.getCurrentDrive(p_.currentDriveLetter);
    p_.driveCount = driveCapacity;
    p_.os.listDrives(p_.driveLetters.span(), p_.driveCount);

    std::int32_t service = 0x11, ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0,
                 ds = 0, es = 0, carry = 0;
    p_.os.callInterrupt(service, ax, bx, cx, dx, bp, si, di, ds, es, carry);
    if ((ax & 0x01) != 0 && (ax & 0xC0) == 0) {
      // One diskette drive: B is only another name for A. Count what was removed, since the
      // table need not hold a B at all.
      FixedText<driveCapacity> without;
      const auto b = "B"_cp;
      textscreen::removeAll(p_.driveLetters.span(), without.span(), b.span());
      p_.driveLetters = without;
      textscreen::trimmedLength(p_.driveLetters.span(), p_.driveCount);
    }

    for (std::int32_t i = 1; i <= p_.driveCount; ++i) {
      if (p_.driveLetters[static_cast<std::size_t>(i - 1)] == p_.currentDriveLetter) {
        p_.currentDriveIndex = p_.previousDriveIndex = i;
        return true;
      }
    }
    if (p_.driveCount >= 1) {
      p_.currentDriveIndex = p_.previousDriveIndex = 1;
      p_.currentDriveLetter = p_.driveLetters[0];
    }
    return false;
  }

  // --- Scan, frame, listing ---

  Step scan(bool clearListArea) {
    if (clearListArea) clearList(frameColour);
    const std::string message = screen_.messages().line(
        "     Die Verzeichnisstruktur des Laufwerks %1 wird ermittelt und sortiert!     "_msg,
        {platform::letterOf(p_.currentDriveLetter)});
    writeLine(screen_, message, 2, progressColour);
    screen_.setCursor(25, 81);

    p_.pendingAction = 0;
    survey_.done = false;
    if (pollDuringScan()) return Step::Dispatch;
    scanDirectoryTree(p_);
    if (p_.directoryTree.count == -1) return driveAccessFailed();
    if (pollDuringScan()) {
      sortDirectoryTree(p_);  // the tree is used in sorted order whatever comes next
      return Step::Dispatch;
    }
    sortDirectoryTree(p_);
    if (pollDuringScan()) return Step::Dispatch;
    if (p_.firstListingDone == 0) p_.currentDirectoryIndex = startDirectoryIndex(p_);
    clampDirectoryIndex();
    if (std::string note = treeLeftOutNote(screen_.messages(), p_.directoryTree); !note.empty())
      pendingExplanation_ = note;
    return Step::FrameTexts;
  }

  void frameTexts() {
    const auto header = screen_.messages().field(
        "Datei═════Attrib═══Datum════Zeit═══Größe══Clust═Sektor═Regenerierbarkeit══"_msg);
    screen_.writeTextAt(header.span(), 74, 3, 5, frameColour);
    writeMainKeyLine(screen_);
  }

  Step relist() {
    writeKeyLineMarker(screen_, p_.listLiveEntries);

    clampDirectoryIndex();
    writePathTitle(jumped_);
    jumped_ = false;
    std::string explanation = std::move(pendingExplanation_);
    pendingExplanation_.clear();

    clearList(listColour);

    p_.pendingAction = 0;
    if (poll(0)) return Step::Dispatch;
    readDirectory(p_);
    if (p_.entryList.count == -1) {
      p_.entryList.count = 0;
      return driveAccessFailed();
    }
    if (p_.listLiveEntries == 0)
      survey_.note(p_.currentDirectoryIndex, p_.entryList.count > 0);
    if (p_.entryList.cut) explanation = listLeftOutNote(screen_.messages(), p_.entryList);
    if (poll(0)) return Step::Dispatch;
    sortEntries(p_);

    // The selection is set before the lines are written, so that a command key taken during
    // the listing finds it on an entry of this directory.
    const std::int32_t count = p_.entryList.count;
    const std::int32_t firstRow = firstListingRow(count);
    p_.selectedEntry = 1;
    p_.topEntry = 1;
    p_.selectedRow = firstRow;
    for (std::int32_t k = 1; k <= std::min(count, listRows); ++k) {
      if (poll(count)) return Step::Dispatch;
      writeListedEntry(screen_, p_.entryList, k, firstRow + k - 1);
    }
    p_.firstListingDone = 1;
    if (!explanation.empty()) explain(explanation);
    else if (!p_.pendingNote.empty()) note(p_.pendingNote);
    p_.pendingNote.clear();
    return Step::Select;
  }

  // --- Selection loop ---

  Step select() {
    EntryList& list = p_.entryList;
    p_.pendingAction = action::SelectionKeys;
    if (list.count == 0) return Step::Idle;

    saveRowAttributes();
    highlightRow(screen_, p_.selectedRow, p_.highlightAttribute);
    std::optional<std::uint8_t> typedEarly;  // a character typed while the ratings were worked out
    if (list.ratingsPending) {
      const Awaited awaited = awaitRatings();
      if (awaited.next) return *awaited.next;
      typedEarly = awaited.typed;
    }

    NameText& name = list.names[static_cast<std::size_t>(p_.selectedEntry - 1)];
    const std::int32_t state = list.startStates[static_cast<std::size_t>(list.at(p_.selectedEntry))];
    const bool offersLetter = (state == disk::startstate::restorable || state == disk::startstate::fragmented) &&
                              p_.listLiveEntries == 0;
    std::int32_t mode = 1;
    NameText copy = name;
    // A live-looking entry among the deleted ones keeps its name: only a letter typed restores it.
    const std::uint8_t shownFirst = name[0];
    const std::uint8_t lostFirst = showLongName(shownFirst == '?' && p_.listLiveEntries == 0);
    if (!offersLetter) {
      if (typedEarly) {
        copy[0] = *typedEarly;  // as the field takes it: full
        p_.pendingAction = action::FieldFull;
      } else {
        screen_.editField(copy.span(), 1, p_.selectedRow, 2, keyLineColour, p_.pendingAction, mode);
      }
    } else {
      // The letters, and the lost first character when the long name shows a digit or another
      // sign; an umlaut in either case, as the field makes it upper case.
      std::array<std::uint8_t, letterField.size() + 2> accepted{};
      std::copy(letterField.bytes.begin(), letterField.bytes.end(), accepted.begin());
      std::int32_t acceptedLength = letterField.size();
      if (lostFirst != 0 && !isLetter(lostFirst)) {
        accepted[static_cast<std::size_t>(acceptedLength++)] = lostFirst;
        if (const std::uint8_t lower = lowerUmlautOf(lostFirst); lower != 0)
          accepted[static_cast<std::size_t>(acceptedLength++)] = lower;
      }
      const auto acceptedEnd = accepted.begin() + acceptedLength;
      if (typedEarly && std::find(accepted.begin(), acceptedEnd, *typedEarly) != acceptedEnd) {
        name[0] = *typedEarly;
        p_.pendingAction = action::FieldFull;
      } else {
        screen_.editFieldFiltered(name.span(), 1, accepted, acceptedLength, p_.selectedRow, 2,
                                  keyLineColour, p_.pendingAction, mode);
      }
      textscreen::toUpperCase(NameText(name).span(), name.span());
    }
    if (messageShown_) writePathTitle(false);  // an explanation stays until the next key
    // The editor returns without an end key only when Ctrl-C has ended the program.
    if (p_.pendingAction == 0) {
      exitStatus_ = 1;
      return Step::End;
    }
    screen_.writeTextAt(name.span(), 1, p_.selectedRow, 2, p_.highlightAttribute);
    // A letter on an entry whose content is overwritten is an undelete that cannot be: say so
    // instead of moving on.
    if (state == -1 && p_.listLiveEntries == 0 && p_.pendingAction == action::FieldFull &&
        isLetter(copy[0])) {
      explain(screen_.messages().line(
          "Nicht zu retten: der erste Cluster gehört schon einer anderen Datei"_msg));
      restoreRowAttributes();  // the selection paints its bar afresh
      return Step::Select;
    }
    const bool typed = p_.pendingAction == action::FieldFull;
    if (p_.pendingAction == action::Return || p_.pendingAction == action::FieldFull)
      p_.pendingAction = action::Down;
    p_.pendingAction = deletionsActionOfEndKey(p_.pendingAction);

    if (offersLetter && name[0] != '?' && (shownFirst == '?' || typed)) {
      switch (undeleteSelectedEntry(p_, shownFirst)) {
        case AfterUndelete::Relist: return Step::Relist;
        case AfterUndelete::Rescan: return Step::Scan;
        case AfterUndelete::Reselect: return Step::Select;
      }
    }
    p_.forceReload = 0;
    return Step::Dispatch;
  }

  // --- The ratings behind a deleted listing ---

  struct Awaited {
    std::optional<Step> next;           // a key to act on
    std::optional<std::uint8_t> typed;  // a character for the selected entry
  };

  // The listing stands before the volume-wide work behind its ratings is done: here, once it is
  // on the screen. A key typed by then that needs no rating moves on at once (the work waits for
  // the next selection); a letter or F7 waits for the ratings, and the message line says so, as it
  // says that the work runs when it is long. One key typed during the work is kept for after it.
  Awaited awaitRatings() {
    EntryList& list = p_.entryList;
    std::optional<std::pair<std::int32_t, std::int32_t>> held;  // code and kind
    auto take = [&] {
      if (held) {  // the keys after it stay for the field
        screen_.showScreen();
        return;
      }
      std::int32_t code = 0, kind = textscreen::kind::Look;
      screen_.readKeyWithin(code, kind, 0);
      if (kind != textscreen::kind::Look && !held) held = {code, kind};
    };
    take();  // shows the listing
    auto endedByCtrlC = [&] {
      if (!held || held->second != textscreen::kind::CtrlC) return false;
      exitStatus_ = 1;  // as in the field
      return true;
    };
    if (endedByCtrlC()) return {Step::End, {}};
    if (held) {
      const std::int32_t a = listingAction(held->first, held->second);
      if (a != 0 && a != action::BlockRecovery) {
        p_.pendingAction = a;
        return {Step::Dispatch, {}};
      }
    }
    // Without the scan's notes the work reads every directory again.
    const std::int64_t noted = p_.disk.claimsBacklog();
    const std::int64_t backlog = noted < 0 ? p_.directoryTree.count : noted;
    const bool told = held || backlog >= p_.progressAfterChunks;
    std::array<std::uint8_t, 2 * 78> messageRow{};  // row 2's cells, back once the ratings are in
    if (told) {
      screen_.copyScreenBlock(100, {messageRow, messageRow.size()}, 1, 78, 2, 2);
      const platform::Messages& texts = screen_.messages();
      writeLine(screen_,
                centred(held ? texts.line("Die Taste wartet auf die Bewertung der gelöschten Einträge ..."_msg)
                             : texts.line("Die gelöschten Einträge des Laufwerks %1 werden bewertet ..."_msg,
                                          {platform::letterOf(p_.currentDriveLetter)})),
                2, progressColour);
      take();
    }
    p_.disk.rateByClaims(list, list.count);
    list.ratingsPending = false;
    if (told) screen_.copyScreenBlock(101, {messageRow, messageRow.size()}, 1, 78, 2, 2);
    redrawListing();
    saveRowAttributes();
    highlightRow(screen_, p_.selectedRow, p_.highlightAttribute);
    take();
    if (endedByCtrlC()) return {Step::End, {}};
    if (!held) return {};
    const auto [code, kind] = *held;
    if (const std::int32_t a = listingAction(code, kind); a != 0) {
      p_.pendingAction = a;
      return {Step::Dispatch, {}};
    }
    if (kind == textscreen::kind::Capital || kind == textscreen::kind::Small || kind == textscreen::kind::Digit ||
        kind == textscreen::kind::OtherCharacter)
      return {{}, static_cast<std::uint8_t>(code)};
    return {};
  }

  // The action of a key as the selection field and the command keys take it; 0 for any other.
  std::int32_t listingAction(std::int32_t code, std::int32_t kind) const {
    if (kind == textscreen::kind::Return) return action::Down;
    if (kind == textscreen::kind::CursorKey) {
      switch (code) {
        case 0x48: return action::Up;
        case 0x50: return action::Down;
        case 0x49: return action::PageUp;
        case 0x51: return action::PageDown;
        case 0x47: return action::FirstEntry;
        case 0x4F: return action::LastEntry;
        default: break;
      }
    }
    std::int32_t a = 0;
    takeCommandKey(code, kind, p_.currentDriveIndex, p_.driveCount, p_.currentDirectoryIndex,
                   p_.directoryTree.count, p_.entryList.count, a);
    return a;
  }

  // The rows of the listing as they stand, written again.
  void redrawListing() {
    const EntryList& list = p_.entryList;
    if (list.count <= listRows) {
      for (std::int32_t k = 1; k <= list.count; ++k) writeListedEntry(screen_, list, k, firstListingRow(list.count) + k - 1);
      return;
    }
    for (std::int32_t row = firstListRow; row <= lastListRow; ++row)
      writeListedEntry(screen_, list, p_.topEntry + row - firstListRow, row);
  }

  static std::string centred(const std::string& text) {
    return std::string(text.size() < 78 ? (78 - text.size()) / 2 : 0, ' ') + text;
  }

  Step dispatch() {
    clearLongName();  // shown again for the entry selected next
    EntryList& list = p_.entryList;
    const std::int32_t count = list.count;
    const std::int32_t a = p_.pendingAction;

    if (a == action::Up && count >= 1) {
      if (p_.selectedEntry <= 1) return Step::Idle;
      --p_.selectedEntry;
      restoreRowAttributes();
      if (p_.selectedRow > firstListRow) {
        --p_.selectedRow;
      } else {
        scroll(1);
        writeListedEntry(screen_, list, p_.selectedEntry, firstListRow);
        --p_.topEntry;
      }
      return Step::Select;
    }
    if (a == action::Down && count >= 1) {
      if (p_.selectedEntry >= count) return Step::Idle;
      ++p_.selectedEntry;
      restoreRowAttributes();
      if (p_.selectedRow < lastListRow) {
        ++p_.selectedRow;
      } else {
        scroll(0);
        writeListedEntry(screen_, list, p_.selectedEntry, lastListRow);
        ++p_.topEntry;
      }
      return Step::Select;
    }
    if (a == action::PageUp && count > listRows) {
      restoreRowAttributes();
      for (int i = 0; i < pageLines; ++i) {
        if (p_.topEntry <= 1) continue;
        --p_.topEntry;
        if (p_.selectedRow < lastListRow)
          ++p_.selectedRow;
        else
          --p_.selectedEntry;
        scroll(1);
        writeListedEntry(screen_, list, p_.topEntry, firstListRow);
      }
      return Step::Select;
    }
    if (a == action::PageDown && count > listRows) {
      restoreRowAttributes();
      for (int i = 0; i < pageLines; ++i) {
        if (p_.topEntry + 18 >= count) continue;
        ++p_.topEntry;
        if (p_.selectedRow > firstListRow)
          --p_.selectedRow;
        else
          ++p_.selectedEntry;
        scroll(0);
        writeListedEntry(screen_, list, p_.topEntry + 18, lastListRow);
      }
      return Step::Select;
    }
    if ((a == action::FirstEntry || a == action::LastEntry) && count >= 1) {
      restoreRowAttributes();
      showEntry(a == action::FirstEntry ? 1 : count);
      return Step::Select;
    }
    if (a == action::NextWithDeletions || a == action::PreviousWithDeletions)
      return findDeletions(a == action::NextWithDeletions);
    if (a == action::Escape) {
      if (count >= 1) restoreRowAttributes();
      p_.disk.closeDrive();
      const auto cornerLeft = "╚"_cp, cornerRight = "╝"_cp;
      screen_.writeTextAt(cornerLeft.span(), 1, 23, 1, frameColour);
      screen_.writeTextAt(cornerRight.span(), 1, 23, 80, frameColour);
      screen_.fillBox(2, 80, 24, 1, ' ', frameColour, 0);
      screen_.setCursor(24, 1);
      exitStatus_ = 0;
      return Step::End;
    }
    if (a == action::PreviousDirectory || a == action::NextDirectory) {
      const std::int32_t old = p_.currentDirectoryIndex + p_.forceReload;
      if (a == action::NextDirectory)
        p_.currentDirectoryIndex =
            std::min(p_.currentDirectoryIndex + 1, p_.directoryTree.count);
      else
        p_.currentDirectoryIndex = std::max(p_.currentDirectoryIndex - 1, 1);
      clampDirectoryIndex();
      return p_.currentDirectoryIndex != old ? Step::Relist : Step::Idle;
    }
    if (a == action::PreviousDrive || a == action::NextDrive) {
      p_.previousDriveIndex = p_.currentDriveIndex + p_.forceReload;
      p_.rememberedDirectory[driveSlot(p_.currentDriveIndex)] = p_.currentDirectoryIndex;
      if (a == action::NextDrive)
        p_.currentDriveIndex = std::min(p_.currentDriveIndex + 1, p_.driveCount);
      else
        p_.currentDriveIndex = std::max(p_.currentDriveIndex - 1, 1);
      if (p_.currentDriveIndex == p_.previousDriveIndex) return Step::Idle;
      changeToDrive(p_.currentDriveIndex);
      return Step::Scan;
    }
    if (a == action::ListingMode) {
      p_.listLiveEntries = p_.listLiveEntries == 0 ? 1 : 0;
      return Step::Relist;
    }
    if (a == action::BlockRecovery && count >= 1) {
      const auto k = static_cast<std::size_t>(p_.selectedEntry - 1);
      const auto e = static_cast<std::size_t>(list.at(p_.selectedEntry));
      PathText path = p_.currentPath();
      NameText name = list.names[k];
      std::int32_t cluster = list.startClusters[e];
      std::uint32_t size = list.sizes[e];
      std::int32_t directoryFlag = list.attributes[e][1] == 'D' ? 2 : 0;
      blockRecoveryScreen(p_, path, name, cluster, size, directoryFlag, p_.pendingAction,
                          p_.listLiveEntries);
      p_.forceReload = 1000;
      return p_.pendingAction == action::BlockRecovery ? Step::FrameTexts : Step::Dispatch;
    }
    if (a == action::DriveInformation) {
      std::int32_t sector = p_.currentDirectorySector();
      PathText path = p_.currentPath();
      driveInformationScreen(p_, sector, path);
      p_.forceReload = 1000;
      p_.pendingAction = 0;
      // Escape here goes back to the listing, as from every other screen; it ends only there.
      if (pollCommandKey(screen_, p_.currentDriveIndex, p_.driveCount,
                         p_.currentDirectoryIndex, p_.directoryTree.count, count,
                         p_.pendingAction, 1) == 1 &&
          p_.pendingAction != action::Escape)
        return Step::Dispatch;
      p_.pendingAction = 0;
      return Step::FrameTexts;
    }
    if (a == action::SaveFat || a == action::RestoreFat) {
      p_.disk.closeDrive();
      if (a == action::SaveFat)
        saveFatDialog(p_, p_.currentDriveLetter);
      else
        restoreFatDialog(p_, p_.currentDriveLetter);
      p_.disk.closeDrive();
      return Step::Scan;
    }
    return Step::Idle;
  }

  Step idle() {
    p_.pendingAction = 0;
    if (poll(p_.entryList.count)) return Step::Dispatch;
    if (p_.entryList.count >= 1) restoreRowAttributes();
    return Step::Select;
  }

  // --- Home, End and the directories with deleted entries ---

  // Selects entry k (1..count), paging the list so that it is shown.
  void showEntry(std::int32_t k) {
    EntryList& list = p_.entryList;
    const std::int32_t count = list.count;
    p_.selectedEntry = k;
    if (count <= listRows) {
      p_.selectedRow = firstListingRow(count) + k - 1;
      return;
    }
    const std::int32_t top = std::clamp(k - (listRows - 1), 1, count - (listRows - 1));
    if (top != p_.topEntry) {
      p_.topEntry = top;
      for (std::int32_t row = firstListRow; row <= lastListRow; ++row)
        writeListedEntry(screen_, list, p_.topEntry + row - firstListRow, row);
    }
    p_.selectedRow = firstListRow + k - p_.topEntry;
  }

  Step findDeletions(bool forward) {
    if (!survey_.done && !surveyDeletions(p_, survey_)) {
      p_.entryList.count = 0;
      return driveAccessFailed();
    }
    const std::int32_t directories = p_.directoryTree.count;
    const std::int32_t found = survey_.nearest(p_.currentDirectoryIndex, directories, forward);
    if (found == 0) {
      const std::string text = screen_.messages().line(
          "Kein weiteres Verzeichnis mit gelöschten Einträgen (insgesamt %1 von %2)"_msg,
          {std::to_string(survey_.count(directories)), std::to_string(directories)});
      if (p_.forceReload != 0) {  // the F7 or F8 screen still stands: list the directory first
        pendingExplanation_ = text;
        return Step::FrameTexts;
      }
      explain(text);
      return Step::Idle;
    }
    p_.currentDirectoryIndex = found;
    p_.listLiveEntries = 0;
    jumped_ = true;
    return Step::Relist;
  }

  // The selected deleted entry's long name and the first character its checksum gives, on a
  // line of its own: the frame's row above the key line, so that the path and its count stay on
  // row 2. Returns that character, 0 when there is none.
  std::uint8_t showLongName(bool deletedEntry) {
    std::u16string longName;
    std::uint8_t first = 0;
    std::int32_t status = -1;
    if (deletedEntry) {
      const auto e = static_cast<std::size_t>(p_.entryList.at(p_.selectedEntry));
      p_.disk.longNameOfEntry(p_.entryList.chunkSectors[e], p_.entryList.offsets[e], longName, first, status);
    }
    if (status != 0) {
      clearLongName();
      return 0;
    }
    const platform::Messages& texts = screen_.messages();
    std::string line = " " + texts.line("Langer Name: "_msg);
    const std::string tail = texts.line("  (1. Zeichen: %1)"_msg, {std::string(1, static_cast<char>(first))}) + " ";
    const std::size_t room = 78 - line.size() - tail.size();
    const bool cut = longName.size() > room;
    for (std::size_t i = 0; i < longName.size() && i < (cut ? room - 2 : room); ++i) {
      const int code = platform::unicodeToCp437(longName[i]);
      line += static_cast<char>(code < 0x20 ? '?' : code);
    }
    line += (cut ? ".." : "") + tail;
    drawLongNameRow();
    writeCentred(screen_, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                 longNameRow, pathColour);
    longNameShown_ = true;
    return first;
  }

  void clearLongName() {
    if (!longNameShown_) return;
    drawLongNameRow();
    longNameShown_ = false;
  }

  // The frame's line between the listing and the key line.
  void drawLongNameRow() {
    const auto line = "═"_cp;
    for (std::int32_t column = 2; column <= 79; ++column)
      screen_.writeTextAt(line.span(), 1, longNameRow, column, frameColour);
  }

  // Row 2: "Verzeichnis: " and the path, centred; after a jump to a directory with deleted
  // entries also its place among them.
  void writePathTitle(bool withDeletions) {
    messageShown_ = false;
    screen_.fillBox(1, 78, 2, 2, ' ', frameColour, 0);
    const PathText path = p_.currentPath();
    std::int32_t length = 0;
    textscreen::trimmedLength(path.span(), length);
    const platform::Messages& texts = screen_.messages();
    const auto pathBytes = path.span().first(static_cast<std::size_t>(length));
    std::string text = texts.line(
        "Verzeichnis: %1"_msg,
        {std::string_view(reinterpret_cast<const char*>(pathBytes.data()), pathBytes.size())});
    if (withDeletions && survey_.done) {
      const std::string place = std::to_string(survey_.ordinal(p_.currentDirectoryIndex));
      const std::string all = std::to_string(survey_.count(p_.directoryTree.count));
      const std::string full =
          texts.line("  (%1. von %2 mit gelöschten Einträgen)"_msg, {place, all});
      text += text.size() + full.size() <= 78 ? full : "  (" + place + "/" + all + ")";
    }
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 78));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                          static_cast<std::size_t>(n));
    screen_.writeTextAt(bytes, n, 2, (78 - n) / 2 + 2, pathColour);
  }

  // One line of explanation on the message line with the error tone; the path comes back with
  // the next key.
  void explain(std::span<const std::uint8_t> message) {
    screen_.fillBox(1, 78, 2, 2, ' ', frameColour, 0);
    writeCentred(screen_, message, 2, pathColour);
    textscreen::soundError(p_.os);
    messageShown_ = true;
  }
  void explain(const std::string& cp437) {
    explain(std::span(reinterpret_cast<const std::uint8_t*>(cp437.data()), cp437.size()));
  }
  // The same without the tone: what an operation did.
  void note(const std::string& cp437) {
    screen_.fillBox(1, 78, 2, 2, ' ', frameColour, 0);
    writeCentred(screen_, std::span(reinterpret_cast<const std::uint8_t*>(cp437.data()), std::min<std::size_t>(cp437.size(), 78)),
                 2, pathColour);
    messageShown_ = true;
  }

  // --- Failure dialog ---

  Step driveAccessFailed() {
    const std::int32_t result = reportDriveAccessFailure();
    if (result == 2) {
      exitStatus_ = 0;
      return Step::End;
    }
    return Step::Scan;
  }

  std::int32_t reportDriveAccessFailure() {
    const std::string line = screen_.messages().line(
        "               Der Zugriff auf das Laufwerk %1 ist nicht möglich!              "_msg,
        {platform::letterOf(p_.currentDriveLetter)});
    writeLine(screen_, line, 12, listColour);
    // A table this program will not hold in part: say so, the drive itself is not broken.
    if (p_.disk.openRefusal() == disk::OpenRefusal::FatTooLarge)
      writeCentred(screen_, "Seine Dateibelegungstabelle ist größer als 64 MB!"_msg, 13, listColour);
    textscreen::soundError(p_.os);
    screen_.flushKeyboard();
    p_.previousDriveIndex = p_.currentDriveIndex;
    for (;;) {
      std::int32_t code = 0, kind = 1;
      screen_.readKey(code, kind);
      if (kind == textscreen::kind::Control && code == escapeCode) {
        p_.disk.closeDrive();
        return 2;
      }
      if (kind != textscreen::kind::FunctionKey || p_.driveCount < 1) continue;
      if (code == scanCodeF1 + 2)
        p_.currentDriveIndex = std::max(p_.currentDriveIndex - 1, 1);
      else if (code == scanCodeF1 + 3)
        p_.currentDriveIndex = std::min(p_.currentDriveIndex + 1, p_.driveCount);
      else
        continue;
      screen_.fillBox(2, 78, 12, 2, ' ', frameColour, 0);
      changeToDrive(p_.currentDriveIndex);
      return 1;
    }
  }

  // --- Helpers ---

  bool poll(std::int32_t entryCount) {
    return pollCommandKey(screen_, p_.currentDriveIndex, p_.driveCount, p_.currentDirectoryIndex,
                          p_.directoryTree.count, entryCount, p_.pendingAction, 0) == 1;
  }

  // During the first scan the keys wait for the listing.
  bool pollDuringScan() {
    if (p_.firstListingDone != 1) return false;
    return pollCommandKey(screen_, p_.currentDriveIndex, p_.driveCount, 0, 0, 0,
                          p_.pendingAction, 0) == 1;
  }

  // The entries shown belong to the list area; clearing it forgets them.
  void clearList(std::int32_t colour) {
    screen_.fillBox(listRows, 78, firstListRow, 2, ' ', colour, 0);
    p_.entryList.count = 0;
  }

  // A rescan may find fewer directories than the index last shown.
  void clampDirectoryIndex() {
    p_.currentDirectoryIndex =
        std::clamp(p_.currentDirectoryIndex, 1, std::max(p_.directoryTree.count, 1));
  }

  static std::size_t driveSlot(std::int32_t index) {
    return static_cast<std::size_t>(std::clamp(index, 0, driveCapacity));
  }

  void changeToDrive(std::int32_t index) {
    p_.disk.closeDrive();
    p_.currentDriveLetter = p_.driveLetters[static_cast<std::size_t>(std::max(index, 1) - 1)];
    p_.currentDirectoryIndex = p_.rememberedDirectory[driveSlot(index)];
  }

  void saveRowAttributes() {
    screen_.copyScreenBlock(1, {p_.savedRowAttributes.span(), 78}, 1, 78, p_.selectedRow, 2);
  }
  void restoreRowAttributes() {
    screen_.copyScreenBlock(11, {p_.savedRowAttributes.span(), 78}, 1, 78, p_.selectedRow, 2);
  }

  // direction 0 scrolls up (the list moves forward), 1 down.
  void scroll(std::int32_t direction) {
    screen_.scrollWindow(direction, 1, firstListRow, 2, lastListRow, 79, frameColour);
  }

  Trambin& p_;
  textscreen::TextScreen& screen_;
  std::int32_t exitStatus_ = 0;
  DeletionSurvey survey_;
  bool jumped_ = false;  // the directory was reached by a key that finds deleted entries
  bool messageShown_ = false;  // row 2 holds an explanation instead of the path
  bool longNameShown_ = false;  // longNameRow holds the selected entry's long name
  std::string pendingExplanation_;  // CP437, shown once the directory is listed again
};

Trambin::Trambin(disk::DiskAccess& diskAccess, textscreen::TextScreen& textScreen,
                 textscreen::OsServices& osServices)
    : disk(diskAccess), screen(textScreen), os(osServices) {
  rememberedDirectory.fill(1);
}

std::int32_t Trambin::run() { return MainLoop(*this).run(); }

PathText Trambin::currentPath() {
  if (directoryTree.count < 1) return {};
  const auto i = static_cast<std::size_t>(std::clamp(currentDirectoryIndex, 1, directoryTree.count) - 1);
  const PathText& listed = directoryTree.paths[i];
  // The tree holds a path cut to 50 characters: a full one may go on, and is read whole.
  if (listed[PathText::size() - 1] == ' ') return listed;
  const auto below = disk.directoryPathOf(directoryTree.sectors[i]);
  if (!below) return listed;
  std::vector<std::uint8_t> whole(2 + below->size());
  whole[0] = listed[0];
  whole[1] = listed[1];
  std::copy(below->begin(), below->end(), whole.begin() + 2);
  return shownPath(whole);
}

std::int32_t Trambin::currentDirectorySector() const {
  if (directoryTree.count < 1) return 0;
  const auto i = static_cast<std::size_t>(std::clamp(currentDirectoryIndex, 1, directoryTree.count) - 1);
  return directoryTree.sectors[i];
}

std::int32_t pollCommandKey(textscreen::TextScreen& screen, std::int32_t driveIndex,
                            std::int32_t driveCount, std::int32_t directoryIndex,
                            std::int32_t directoryCount, std::int32_t entryCount,
                            std::int32_t& action, std::int32_t wait) {
  return MainLoop::pollCommandKey(screen, driveIndex, driveCount, directoryIndex,
                                  directoryCount, entryCount, action, wait);
}

}  // namespace trambin
