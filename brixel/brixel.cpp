#include "brixel/brixel.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "disk/claimed_clusters.h"
#include "platform/cp437.h"
#include "textscreen/text_screen.h"

namespace brixel {

namespace {

using platform::operator""_cp;

constexpr auto titleLine = "Sichern der Dateibelegungstabellen  BRIXEL Version 2/93"_cp;
constexpr auto secondTitleLine = "Schützt Ihre Dateien vor dem Verlust"_cp;
static_assert(secondTitleLine.size() == 36);
constexpr auto missingLine = "Laufwerksangaben fehlen!"_cp;
constexpr auto wrongLine = "Fehlerhafte Laufwerksangaben!"_cp;
constexpr auto usageLine = "Aufruf:   BRIXEL <Laufwerke>"_cp;
constexpr auto exampleLine = "Beispiel: BRIXEL ACD"_cp;
constexpr auto driveLead = "Dateibelegungstabelle des Laufwerks "_cp;
constexpr auto failedTail = ": konnte nicht eingelesen werden!"_cp;
constexpr auto savedMiddle = ": in die Datei "_cp;
constexpr auto savedName = ":\\TRAMBIN"_cp;
constexpr auto savedTail = ".FAT eingelesen!"_cp;
constexpr auto lostOne = " gelöschte Datei verliert dabei Daten!"_cp;
constexpr auto lostMany = " gelöschte Dateien verlieren dabei Daten!"_cp;

constexpr std::int32_t equipmentService = 0x11;

// Every letter A to Z may be mapped: the drive word and the drive lists hold all 26.
using DriveText = platform::FixedText<26>;

// Joins CP437 pieces and single letters into one line.
class LineText {
 public:
  LineText& operator<<(std::span<const std::uint8_t> piece) {
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    return *this;
  }
  LineText& operator<<(std::uint8_t letter) {
    bytes_.push_back(letter);
    return *this;
  }
  std::span<const std::uint8_t> text() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::int32_t Brixel::refuse(std::span<const std::uint8_t> reason) {
  line(reason);
  line(usageLine);
  line(exampleLine);
  line({});
  textscreen::soundError(os_);
  os_.exitProgram(1);
  return 1;
}

// The claims are read first, with the drive open; the save then spares the clusters they hold.
bool Brixel::saveDrive(std::uint8_t letter, std::uint32_t& entriesLosingData) {
  entriesLosingData = 0;
  disk::ClaimedClusters claimed;
  disk_.closeDrive();
  if (!disk::readClaimedClusters(disk_, letter, claimed)) return false;
  std::int32_t status = 0;
  std::vector<std::uint32_t> taken;
  disk_.saveFatBackup(letter, claimed.map, status, taken);
  if (status == -1) return false;
  entriesLosingData = claimed.entriesHolding(taken);
  return true;
}

std::int32_t Brixel::run() {
  line({});
  line(titleLine);
  line(secondTitleLine);
  line({});

  std::array<DriveText, 1> argument;
  std::int32_t words = 1;
  os_.getCommandArgument(textscreen::TextArray::of(argument), words);
  if (words == 0) return refuse(missingLine);

  DriveText validDrives;
  std::int32_t validCount = static_cast<std::int32_t>(DriveText::size());
  os_.listDrives(validDrives, validCount);

  std::int32_t service = equipmentService, ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0,
               ds = 0, es = 0, carry = 0;
  os_.callInterrupt(service, ax, bx, cx, dx, bp, si, di, ds, es, carry);
  const bool diskettes = (ax & 0x01) != 0;
  const bool oneDiskette = (ax & 0xC0) == 0;
  if (diskettes && oneDiskette) {
    // A single diskette drive answers to B as well, as a phantom of A: B is not accepted.
    DriveText withoutB;
    const std::uint8_t b = 'B';
    textscreen::removeAll(validDrives, withoutB, std::span(&b, 1));
    validDrives = withoutB;
  }

  std::int32_t argumentLength = 0;
  textscreen::trimmedLength(argument[0], argumentLength);
  DriveText upper;
  textscreen::toUpperCase(argument[0], upper);

  DriveText chosen;
  std::int32_t chosenCount = 0;
  for (std::int32_t i = 0; i < argumentLength && i < static_cast<std::int32_t>(upper.size()); ++i) {
    const std::uint8_t c = upper[i];
    if (c == ' ') continue;  // the blank padding of the drive list is no drive
    if (std::find(validDrives.bytes.begin(), validDrives.bytes.end(), c) != validDrives.bytes.end())
      chosen[chosenCount++] = c;
  }
  if (chosenCount == 0) return refuse(wrongLine);

  bool anyFailed = false;
  for (std::int32_t i = 0; i < chosenCount; ++i) {
    const std::uint8_t letter = chosen[i];
    LineText text;
    std::uint32_t losing = 0;
    if (saveDrive(letter, losing)) {
      text << driveLead << letter << savedMiddle << letter << savedName << letter << savedTail;
      if (losing != 0) {
        // Only clusters of deleted data were left: say what the save cost.
        const std::string count = std::to_string(losing);
        text << " "_cp << std::span(reinterpret_cast<const std::uint8_t*>(count.data()), count.size())
             << (losing == 1 ? lostOne.span() : lostMany.span());
      }
      line(text.text());
      if (losing != 0) textscreen::soundError(os_);
    } else {
      text << driveLead << letter << failedTail;
      line(text.text());
      textscreen::soundError(os_);
      anyFailed = true;
    }
  }
  line({});
  if (anyFailed) {
    os_.exitProgram(1);
    return 1;
  }
  return 0;
}

}  // namespace brixel
