#include "trambin/drive_information.h"

#include <array>
#include <climits>
#include <optional>
#include <vector>

#include "disk/disk_access.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/dialog_box.h"

namespace trambin {
namespace {

using platform::operator""_cp;
using platform::operator""_msg;

constexpr std::int32_t labelColumn = 8;

template <std::size_t N>
void label(textscreen::TextScreen& screen, std::int32_t row, const platform::Message<N>& text) {
  writeText(screen, text, row, labelColumn, messageColour);
}

// Right-aligned and blank-padded so that the value ends in column 72.
void value(textscreen::TextScreen& screen, std::int32_t row, std::int32_t number,
           std::int32_t width) {
  const std::int32_t column = 73 - width;
  screen.writeSignedNumberAt(number, width, row, column, messageColour);
}

// The same for a count of the volume (FAT32 figures may be wider than their field): its digits,
// or where they do not fit the compact form of the listings (1953K, 12M).
void count(textscreen::TextScreen& screen, std::int32_t row, std::uint64_t number, std::int32_t width) {
  std::array<std::uint8_t, 16> field{};
  textscreen::formatCompactNumber(number, field, width);
  screen.writeTextAt(std::span<const std::uint8_t>(field).first(static_cast<std::size_t>(width)), width, row,
                     73 - width, messageColour);
}

// A figure the drive reports in 32 bits, taken as the unsigned number it is.
std::uint64_t unsignedOf(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// A label as the volume stores it, without its trailing blanks; "(keiner)" when there is none.
std::vector<std::uint8_t> labelText(const platform::Messages& texts,
                                    const std::optional<platform::FixedText<11>>& label) {
  if (!label) {
    const std::string none = texts.line("(keiner)"_msg);
    return {none.begin(), none.end()};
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
    messageBox(screen, "Die Übergabe der Werte aus dem"_msg, "Biosparameterblock ist mißlungen!"_msg,
               false);
    errorToneAndPause(screen, program.os);
    return;
  }

  // A broken boot sector may report 0 sectors per cluster: show its cluster values as 0
  // instead of dividing by it.
  const std::int32_t clusterDivisor = p.sectorsPerCluster > 0 ? p.sectorsPerCluster : 0;
  const std::int64_t totalSectors = static_cast<std::int64_t>(unsignedOf(p.totalSectors));
  const std::int64_t dataSectors = totalSectors - static_cast<std::int64_t>(unsignedOf(p.firstDataSector));
  // The data clusters as the volume counts them (and fsck.fat with it): whole clusters only.
  const std::int64_t clusterTotal = clusterDivisor ? dataSectors / clusterDivisor : 0;
  const std::int64_t capacity = dataSectors * std::int64_t{p.bytesPerSector};

  // A partition of a whole disk: which one, since every FAT partition of it has a letter.
  const auto source = program.os.drives().source(platform::Drives::letterToNumber(static_cast<char>(path[0])));
  if (source && source->partition != 0) {
    label(screen, 4, "Partition des Datenträgers (Nummer wie unter Linux):"_msg);
    value(screen, 4, source->partition, 3);
  }
  writeCentred(screen, "ESC oder eine andere Taste: zurück zur Liste   F1-F10: wie dort"_msg, 23,
               messageColour);
  label(screen, 5, "DOS-Versionsnummer:"_msg);
  {
    std::int32_t width = 1;  // major version, then "." and the minor version as two digits
    screen.writeSignedNumberAt(p.dosMajor, width, 5, 69, messageColour);
  }
  writeText(screen, "."_cp, 5, 70, messageColour);
  {
    std::int32_t width = 2;
    screen.writeNumberAt(p.dosMinor, width, 5, 71, messageColour);
  }
  label(screen, 6, "Anzahl der Bytes pro Sektor:"_msg);
  value(screen, 6, p.bytesPerSector, 6);
  label(screen, 7, "Anzahl der Sektoren pro Belegungseinheit:"_msg);
  value(screen, 7, p.sectorsPerCluster, 2);
  label(screen, 8, "Gesamtzahl der Sektoren:"_msg);
  count(screen, 8, unsignedOf(p.totalSectors), 8);
  label(screen, 9, "Gesamtzahl der Belegungseinheiten:"_msg);
  // A broken boot sector whose data would start beyond its end: as many clusters as that gives.
  if (clusterTotal < 0)
    value(screen, 9, static_cast<std::int32_t>(clusterTotal), 7);
  else
    count(screen, 9, static_cast<std::uint64_t>(clusterTotal), 7);
  label(screen, 10, "Anzahl der Dateibelegungstabellen:"_msg);
  value(screen, 10, p.fatCount, 2);
  label(screen, 11, "Anzahl Bits pro Eintrag in der Dateibelegungstabelle:"_msg);
  value(screen, 11, p.fatType, 2);
  label(screen, 12, "Anzahl der Sektoren pro Dateibelegungstabelle:"_msg);
  count(screen, 12, unsignedOf(p.sectorsPerFat), 4);
  label(screen, 13, "Anzahl der Byte pro Dateibelegungstabelle:"_msg);
  count(screen, 13, unsignedOf(p.fatBytes), 8);
  label(screen, 14, "Anzahl der reservierten Sektoren:"_msg);
  value(screen, 14, p.reservedSectors, 4);
  label(screen, 15, "Startsektor des Stammverzeichnisses:"_msg);
  // On FAT32 the first sector of the root's first cluster, and no fixed number of entries.
  count(screen, 15, unsignedOf(p.firstRootSector), 5);
  label(screen, 16, "Mögliche Anzahl Einträge im Stammverzeichnis:"_msg);
  value(screen, 16, p.rootEntries, 5);
  label(screen, 17, "Startsektor des Datenbereichs:"_msg);
  count(screen, 17, unsignedOf(p.firstDataSector), 5);
  label(screen, 18, "Startsektor dieses Verzeichnisses:"_msg);
  count(screen, 18, unsignedOf(directorySector), 8);
  label(screen, 19, "Startbelegungseinheit dieses Verzeichnisses:"_msg);
  if (unsignedOf(directorySector) < unsignedOf(p.firstDataSector) || clusterDivisor == 0) {
    // Ends in column 72 with the numbers: a shorter translation starts with blanks.
    writeText(screen, "Stammverzeichnis"_msg, 19, 57, messageColour);
  } else {
    count(screen, 19, (unsignedOf(directorySector) - unsignedOf(p.firstDataSector)) / clusterDivisor + 2, 8);
  }
  label(screen, 20, "Speichervermögen des Laufwerks in Byte:"_msg);
  // Beyond ten digits (a FAT32 card) in the compact form.
  if (capacity < 0)
    value(screen, 20, capacity < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(capacity), 10);
  else
    count(screen, 20, static_cast<std::uint64_t>(capacity), 10);
  label(screen, 21, "Freier Speicherplatz im Laufwerk in Byte:"_msg);
  value(screen, 21, freeBytes, 10);

  // The labels of the boot sector and of the root directory, which need not agree.
  if (const auto labels = program.disk.volumeLabels()) {
    label(screen, 22, "Datenträgername Bootsektor/Stammverz.:"_msg);
    std::vector<std::uint8_t> both = labelText(screen.messages(), labels->boot);
    for (std::uint8_t c : {' ', '/', ' '}) both.push_back(c);
    const std::vector<std::uint8_t> root = labelText(screen.messages(), labels->root);
    both.insert(both.end(), root.begin(), root.end());
    const auto width = static_cast<std::int32_t>(both.size());
    screen.writeTextAt(both, width, 22, 73 - width, messageColour);
  }
}

}  // namespace trambin
