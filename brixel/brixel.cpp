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

using platform::operator""_msg;

constexpr auto titleLine = "Sichern der Dateibelegungstabellen  BRIXEL Version 2/93"_msg;
constexpr auto secondTitleLine = "Schützt Ihre Dateien vor dem Verlust"_msg;
constexpr auto missingLine = "Laufwerksangaben fehlen!"_msg;
constexpr auto wrongLine = "Fehlerhafte Laufwerksangaben!"_msg;
constexpr auto usageLine = "Aufruf:   BRIXEL <Laufwerke>"_msg;
constexpr auto exampleLine = "Beispiel: BRIXEL ACD"_msg;
constexpr auto failedLine = "Dateibelegungstabelle des Laufwerks %1: konnte nicht eingelesen werden!"_msg;
constexpr auto savedLine = "Dateibelegungstabelle des Laufwerks %1: in die Datei %1:\\TRAMBIN%1.FAT eingelesen!"_msg;
constexpr auto lostOneLine = "1 gelöschte Datei verliert dabei Daten!"_msg;
constexpr auto lostManyLine = "%1 gelöschte Dateien verlieren dabei Daten!"_msg;
constexpr auto tooLargeText = "Die Tabelle ist größer als 64 MB!"_msg;
constexpr auto progressText = "Dateibelegungstabelle des Laufwerks %1: %2 % gesichert ..."_msg;
constexpr auto unknownDriveLine = "Laufwerk %1: ist nicht vorhanden und wurde nicht gesichert!"_msg;

// Exit statuses: a drive not saved; no drive word or none of its letters a drive.
constexpr std::int32_t driveNotSaved = 1;
constexpr std::int32_t usageError = 2;

// A save shows its progress once it has taken this long (hundredths of a second).
constexpr std::int32_t progressAfter = 100;
constexpr std::int32_t hundredthsPerDay = 8'640'000;

constexpr std::int32_t equipmentService = 0x11;

// Every letter A to Z may be mapped: the drive word and the drive lists hold all 26.
using DriveText = platform::FixedText<26>;

}  // namespace

template <std::size_t N>
std::int32_t Brixel::refuse(const platform::Message<N>& reason) {
  line(reason);
  line(usageLine);
  line(exampleLine);
  line({});
  textscreen::soundError(os_);
  os_.exitProgram(usageError);
  return usageError;
}

// The claims are read first, with the drive open; the save then spares the clusters they hold.
bool Brixel::saveDrive(std::uint8_t letter, std::uint32_t& entriesLosingData) {
  entriesLosingData = 0;
  platform::Clock& clock = os_.clock();
  const std::int32_t start = clock.hundredths();
  std::int32_t percentSeen = -1;
  bool shown = false;
  // The clock is asked only when the figure changes: a large table is written in many pieces.
  const disk::SaveProgress progress = [&](std::uint64_t written, std::uint64_t total) {
    const auto percent = static_cast<std::int32_t>(total == 0 ? 100 : written * 100 / total);
    if (!progress_ || percent == percentSeen) return;
    percentSeen = percent;
    const std::int32_t elapsed = (clock.hundredths() - start + hundredthsPerDay) % hundredthsPerDay;
    if (elapsed < progressAfter) return;
    progress_(platform::bytesOf(texts_.line(progressText, {platform::letterOf(letter), std::to_string(percent)})));
    shown = true;
  };
  disk::ClaimedClusters claimed;
  disk_.closeDrive();
  // A backup file that holds the table already is overwritten in place, and on FAT32 a new one
  // may fit above everything ever written: no cluster of deleted data is taken, so no deleted
  // entry's claims need working out.
  // (A drive that cannot answer goes the whole way, whose failure says why.)
  bool takes = true;
  std::int32_t status = 0;
  disk_.fatBackupTakesClusters(letter, takes, status);
  if (status == -1 || takes) {
    std::optional<disk::ClaimedClusters> read = disk::readClaimedClusters(disk_, letter);
    if (!read) return false;
    claimed = std::move(*read);
  }
  std::vector<std::uint32_t> taken;
  disk_.saveFatBackup(letter, claimed.map, status, taken, progress);
  if (shown) progress_({});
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

  DriveText chosen, unknown;
  std::int32_t chosenCount = 0, unknownCount = 0;
  for (std::int32_t i = 0; i < argumentLength && i < static_cast<std::int32_t>(upper.size()); ++i) {
    const std::uint8_t c = upper[i];
    if (c == ' ') continue;  // the blank padding of the drive list is no drive
    if (std::find(validDrives.bytes.begin(), validDrives.bytes.end(), c) != validDrives.bytes.end())
      chosen[chosenCount++] = c;
    else
      unknown[unknownCount++] = c;
  }
  if (chosenCount == 0) return refuse(wrongLine);

  // A letter that names no drive is named, not passed over: the user counts on its backup.
  bool anyFailed = unknownCount != 0;
  for (std::int32_t i = 0; i < unknownCount; ++i) {
    const std::uint8_t c = unknown[i];
    // The word is the user's text: a character that cannot be shown as it is becomes "?".
    const std::uint8_t shown = c > ' ' && c < 0x7F ? c : '?';
    line(platform::bytesOf(texts_.line(unknownDriveLine, {platform::letterOf(shown)})));
  }
  if (anyFailed) textscreen::soundError(os_);

  for (std::int32_t i = 0; i < chosenCount; ++i) {
    const std::uint8_t letter = chosen[i];
    std::uint32_t losing = 0;
    if (saveDrive(letter, losing)) {
      std::string text = texts_.line(savedLine, {platform::letterOf(letter)});
      if (losing != 0) {
        // Only clusters of deleted data were left: say what the save cost.
        text += " " + (losing == 1 ? texts_.line(lostOneLine)
                                   : texts_.line(lostManyLine, {std::to_string(losing)}));
      }
      line(platform::bytesOf(text));
      if (losing != 0) textscreen::soundError(os_);
    } else {
      std::string text = texts_.line(failedLine, {platform::letterOf(letter)});
      // A table too large to be held is no broken drive: the line says which it is.
      if (disk_.openRefusal() == disk::OpenRefusal::FatTooLarge) text += " " + texts_.line(tooLargeText);
      line(platform::bytesOf(text));
      textscreen::soundError(os_);
      anyFailed = true;
    }
  }
  line({});
  if (anyFailed) {
    os_.exitProgram(driveNotSaved);
    return driveNotSaved;
  }
  return 0;
}

}  // namespace brixel
