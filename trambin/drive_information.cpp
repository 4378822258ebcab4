#include "trambin/drive_information.h"

#include <climits>
#include <optional>
#include <vector>

#include "disk/disk_access.h"
#include "platform/cp437.h"
#include "textscreen/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/dialog_box.h"

namespace trambin {
namespace {

using platform::operator""_cp;

constexpr std::int32_t labelColumn = 8;

void label(textscreen::TextScreen& screen, std::int32_t row, Text text) {
  writeText(screen, text, row, labelColumn, messageColour);
}

// Right-aligned and blank-padded so that the value ends in column 72.
void value(textscreen::TextScreen& screen, std::int32_t row, std::int32_t number,
           std::int32_t width) {
  const std::int32_t column = 73 - width;
  screen.writeSignedNumberAt(number, width, row, column, messageColour);
}

// A label as the volume stores it, without its trailing blanks; "(keiner)" when there is none.
std::vector<std::uint8_t> labelText(const std::optional<platform::FixedText<11>>& label) {
  if (!label) {
    const auto none = "(keiner)"_cp;
    return {none.bytes.begin(), none.bytes.end()};
  }
  std::vector<std::uint8_t> text(label->bytes.begin(), label->bytes.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

void driveInformationScreen(Trambin& program, std::int32_t& directorySector, PathText& path) {
  auto& screen = program.screen;
  clearBox(screen, 19, 78, 4, 2, backgroundColour);
  coverColumnHeader(screen);

  const disk::DriveParameters p = disk::driveParameters(program.disk);
  std::int32_t freeBytes = 0;
  std::int32_t status = 1;  // ask the drive of the letter given
  program.os.getFreeSpace(path[0], freeBytes, status);

  if (p.firstDataSector == -1) {
    messageBox(screen, "Die Übergabe der Werte aus dem"_cp, "Biosparameterblock ist mißlungen!"_cp,
               false);
    errorToneAndPause(screen, program.os);
    return;
  }

  // A broken boot sector may report 0 sectors per cluster: show its cluster values as 0
  // instead of dividing by it.
  const std::int32_t clusterDivisor = p.sectorsPerCluster > 0 ? p.sectorsPerCluster : 0;
  const std::int32_t clusterTotal =
      clusterDivisor ? (p.totalSectors - p.firstDataSector - 1) / clusterDivisor : 0;
  const std::int64_t capacity =
      (std::int64_t{p.totalSectors} - p.firstDataSector) * std::int64_t{p.bytesPerSector};

  label(screen, 5, "DOS-Versionsnummer:"_cp);
  {
    std::int32_t width = 1;  // major version, then "." and the minor version as two digits
    screen.writeSignedNumberAt(p.dosMajor, width, 5, 69, messageColour);
  }
  writeText(screen, "."_cp, 5, 70, messageColour);
  {
    std::int32_t width = 2;
    screen.writeNumberAt(p.dosMinor, width, 5, 71, messageColour);
  }
  label(screen, 6, "Anzahl der Bytes pro Sektor:"_cp);
  value(screen, 6, p.bytesPerSector, 6);
  label(screen, 7, "Anzahl der Sektoren pro Belegungseinheit:"_cp);
  value(screen, 7, p.sectorsPerCluster, 2);
  label(screen, 8, "Gesamtzahl der Sektoren:"_cp);
  value(screen, 8, p.totalSectors, 8);
  label(screen, 9, "Gesamtzahl der Belegungseinheiten:"_cp);
  value(screen, 9, clusterTotal, 7);
  label(screen, 10, "Anzahl der Dateibelegungstabellen:"_cp);
  value(screen, 10, p.fatCount, 2);
  label(screen, 11, "Anzahl Bits pro Eintrag in der Dateibelegungstabelle:"_cp);
  value(screen, 11, p.fatType, 2);
  label(screen, 12, "Anzahl der Sektoren pro Dateibelegungstabelle:"_cp);
  value(screen, 12, p.sectorsPerFat, 4);
  label(screen, 13, "Anzahl der Byte pro Dateibelegungstabelle:"_cp);
  value(screen, 13, p.fatBytes, 8);
  label(screen, 14, "Anzahl der reservierten Sektoren:"_cp);
  value(screen, 14, p.reservedSectors, 4);
  label(screen, 15, "Startsektor des Stammverzeichnisses:"_cp);
  value(screen, 15, p.firstRootSector, 5);
  label(screen, 16, "Mögliche Anzahl Einträge im Stammverzeichnis:"_cp);
  value(screen, 16, p.rootEntries, 5);
  label(screen, 17, "Startsektor des Datenbereichs:"_cp);
  value(screen, 17, p.firstDataSector, 5);
  label(screen, 18, "Startsektor dieses Verzeichnisses:"_cp);
  value(screen, 18, directorySector, 8);
  label(screen, 19, "Startbelegungseinheit dieses Verzeichnisses:"_cp);
  if (directorySector < p.firstDataSector || clusterDivisor == 0) {
    writeText(screen, "Stammverzeichnis"_cp, 19, 57, messageColour);
  } else {
    value(screen, 19, (directorySector - p.firstDataSector) / clusterDivisor + 2, 8);
  }
  label(screen, 20, "Speichervermögen des Laufwerks in Byte:"_cp);
  // A capacity beyond 32 bits shows as "#" marks, as any value too wide for its field.
  value(screen, 20,
        capacity > INT32_MAX || capacity < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(capacity),
        10);
  label(screen, 21, "Freier Speicherplatz im Laufwerk in Byte:"_cp);
  value(screen, 21, freeBytes, 10);

  // The labels of the boot sector and of the root directory, which need not agree.
  if (const auto labels = program.disk.volumeLabels()) {
    label(screen, 22, "Datenträgername Bootsektor/Stammverz.:"_cp);
    std::vector<std::uint8_t> both = labelText(labels->boot);
    for (std::uint8_t c : {' ', '/', ' '}) both.push_back(c);
    const std::vector<std::uint8_t> root = labelText(labels->root);
    both.insert(both.end(), root.begin(), root.end());
    const auto width = static_cast<std::int32_t>(both.size());
    screen.writeTextAt(both, width, 22, 73 - width, messageColour);
  }
}

}  // namespace trambin
