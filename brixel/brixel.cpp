#include "brixel/brixel.h"

#include <algorithm>
#include <array>
#include <vector>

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
  os_.exitProgram(1);
  return 1;
}

// One arm-open-close cycle; the backup file is written while the open loads the FAT.
bool Brixel::saveDrive(std::uint8_t letter) {
  std::int32_t status = 0;
  disk_.armFatBackup(letter, status);
  disk_.closeDrive();
  if (status != -1) {
    // Two list places: the walk stops after the root and its first subdirectory.
    std::array<platform::FixedText<50>, 2> paths;
    std::array<std::int32_t, 2> sectors{};
    status = 2;
    disk_.openDriveAndScanTree(letter, paths, sectors, status);
    disk_.closeDrive();
  }
  return status != -1;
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
    if (saveDrive(letter)) {
      line(savedLine, {platform::letterOf(letter)});
    } else {
      line(failedLine, {platform::letterOf(letter)});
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
