#pragma once
// TRAMBIN, the deleted-entry manager: the program's record and its main loop.
//
// One Trambin object is the whole program: its variables, the directory tree and the entry list
// of the shown directory, and the layers it works through (disk access, screen toolkit, system
// services), all handed in. The F7 to F10 screens are free functions taking the object.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "platform/cp437.h"

namespace textscreen { class TextScreen; class OsServices; }

namespace trambin {

using platform::FixedText;

// The bounds kept for safety against a broken volume (a cross-linked tree can name one
// directory many times over): a FAT directory holds at most 65,536 entries, and a volume of
// 16-bit clusters no more directories. What a bound leaves out is said on the message line.
inline constexpr std::int32_t maxDirectories = 65536;
inline constexpr std::int32_t maxListedEntries = 65536;
// Every letter A to Z may be mapped, so the drive list holds all 26.
inline constexpr std::int32_t driveCapacity = 26;

using PathText = FixedText<50>;
using NameText = FixedText<12>;
using AttributeText = FixedText<6>;

// Action bits of a key, as the line editor and pollCommandKey report them.
namespace action {
inline constexpr std::int32_t Return = 0x1;
inline constexpr std::int32_t FieldFull = 0x2;
inline constexpr std::int32_t Up = 0x8;
inline constexpr std::int32_t Down = 0x10;
inline constexpr std::int32_t PageUp = 0x20;
inline constexpr std::int32_t PageDown = 0x40;
inline constexpr std::int32_t NextWithDeletions = 0x80;       // Shift-F2, F12 or Tab
inline constexpr std::int32_t PreviousWithDeletions = 0x100;  // Shift-F1, F11 or Shift-Tab
inline constexpr std::int32_t Escape = 0x200;
inline constexpr std::int32_t PreviousDirectory = 0x400;   // F1
inline constexpr std::int32_t NextDirectory = 0x800;       // F2
inline constexpr std::int32_t PreviousDrive = 0x1000;      // F3
inline constexpr std::int32_t NextDrive = 0x2000;          // F4
inline constexpr std::int32_t ListingMode = 0x8000;        // F6
inline constexpr std::int32_t BlockRecovery = 0x10000;     // F7
inline constexpr std::int32_t DriveInformation = 0x20000;  // F8
inline constexpr std::int32_t SaveFat = 0x40000;           // F9
inline constexpr std::int32_t RestoreFat = 0x80000;        // F10
inline constexpr std::int32_t FirstEntry = 0x100000;       // Home
inline constexpr std::int32_t LastEntry = 0x200000;        // End
// End keys of the selection field: Return, a full field, cursor and paging keys, Escape,
// F1-F4 and F6-F10.
inline constexpr std::int32_t SelectionEndKeys = 0xFBE7A;
// Beyond those: Home and End, and the keys that find the directories with deleted entries
// (Tab, Shift-Tab, Shift-F1, Shift-F2, F11, F12).
inline constexpr std::int32_t SelectionKeys = SelectionEndKeys | 0x100000 | 0x200000 | 0x80 |
                                              0x100 | 0x400000 | 0x800000 | 0x1000000 |
                                              0x2000000;
}  // namespace action

// Every directory of the drive, sorted by path after the scan. Index 1-based in the interface
// (currentDirectoryIndex), 0-based in the lists, which hold at least count elements.
struct DirectoryTree : disk::DirectoryTree {
  DirectoryTree() : disk::DirectoryTree(0) {}
  std::int32_t count = 0;  // -1 after a failed scan
  bool cut = false;        // the scan stopped at maxDirectories
};

// The listed entries of the shown directory. names are kept in sorted order; the other nine
// lists stay in read order and permutation[k] is the read position of the k-th sorted name.
struct EntryList : disk::EntryLists {
  EntryList() : disk::EntryLists(0) {}
  std::vector<std::int32_t> permutation;
  std::int32_t count = 0;  // -1 after a failed read
  bool cut = false;        // the listing stopped at maxListedEntries
  // A deleted listing made before the volume's claims were worked out: its rows say the rating
  // is under way until the claims rate them.
  bool ratingsPending = false;

  // Read position of the k-th sorted entry (k from 1).
  std::int32_t at(std::int32_t k) const { return permutation[static_cast<std::size_t>(k - 1)]; }
};

class Trambin {
 public:
  Trambin(disk::DiskAccess& disk, textscreen::TextScreen& screen, textscreen::OsServices& os);

  // Runs the program from the title screen to its end; returns the exit status (0). Ctrl-C in a
  // line editor ends through the toolkit's exit with status 1.
  std::int32_t run();

  // The layers, for the F7 to F10 screens.
  disk::DiskAccess& disk;
  textscreen::TextScreen& screen;
  textscreen::OsServices& os;

  // The program's variables.
  FixedText<driveCapacity> driveLetters{};
  std::int32_t driveCount = 0;
  std::int32_t currentDriveIndex = 0;   // 1-based position in driveLetters
  std::int32_t previousDriveIndex = 0;
  std::uint8_t currentDriveLetter = 'A';
  std::array<std::int32_t, driveCapacity + 1> rememberedDirectory{};  // by drive position 1..26
  DirectoryTree directoryTree;
  std::int32_t currentDirectoryIndex = 1;
  EntryList entryList;
  std::int32_t selectedEntry = 1;
  std::int32_t topEntry = 1;
  std::int32_t selectedRow = 4;
  std::int32_t pendingAction = 0;
  std::int32_t listLiveEntries = 0;
  std::int32_t firstListingDone = 0;
  std::int32_t forceReload = 0;
  FixedText<78> savedRowAttributes{};
  std::int32_t highlightAttribute = 0x71;
  // A line (CP437) for the message line after the next listing, until the next key.
  std::string pendingNote;
  // From how many directory chunks to read again (without the scan's notes: directories) the
  // ratings' work says on the message line that it runs; below, it is over before it is read.
  std::int64_t progressAfterChunks = 2000;

  // The path of the shown directory as the screens show it: whole when it fits, else the drive
  // and the path's end ("C:...\DEEP\DIR"); blank when there is none.
  PathText currentPath();
  std::int32_t currentDirectorySector() const;
};

// Reads one key (waiting when wait is 1, else only if one is waiting) and sets action to the
// bit of a command key allowed by the positions given; result 1 when action changed.
std::int32_t pollCommandKey(textscreen::TextScreen& screen, std::int32_t driveIndex,
                            std::int32_t driveCount, std::int32_t directoryIndex,
                            std::int32_t directoryCount, std::int32_t entryCount,
                            std::int32_t& action, std::int32_t wait);

}  // namespace trambin
