#include "trambin/fat_dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disk/claimed_clusters.h"
#include "disk/disk_access.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "terminal/teletype.h"
#include "storage/transaction.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/dialog_box.h"

namespace trambin {
namespace {

using platform::operator""_cp;
using platform::operator""_msg;

constexpr std::int32_t titleColour = 0x5F;
constexpr std::int32_t escapeCode = 0x1B;

template <std::size_t N>
platform::FixedText<N> withLetter(Text front, std::size_t letterAt, std::uint8_t letter,
                                  Text back = {}) {
  platform::FixedText<N> text;
  std::copy(front.begin(), front.end(), text.bytes.begin());
  text[letterAt] = letter;
  std::copy(back.begin(), back.end(), text.bytes.begin() + letterAt + 1);
  return text;
}

void rebuildFrame(textscreen::TextScreen& screen) {
  clearBox(screen, 23, 78, 2, 2, backgroundColour);
  screen.drawFrame(25, 80, 1, 1, 0, backgroundColour, 0);
  screen.drawFrame(21, 80, 3, 1, 0, backgroundColour, 0);
  writeText(screen, "╠"_cp, 3, 1, backgroundColour);
  writeText(screen, "╠"_cp, 23, 1, backgroundColour);
  writeText(screen, "╣"_cp, 3, 80, backgroundColour);
  writeText(screen, "╣"_cp, 23, 80, backgroundColour);
}

void waitForKey(textscreen::TextScreen& screen) {
  std::int32_t code = 0;
  std::int32_t kind = textscreen::kind::Capital;
  screen.readKey(code, kind);
}

void runDiskCheck(Trambin& program, std::uint8_t letter) {
  auto& screen = program.screen;
  clearBox(screen, 25, 80, 1, 1, backgroundColour);
  const platform::Messages& texts = screen.messages();
  program.os.console().writeLine(platform::bytesOf(texts.line(
      "Die Dateibelegungstabelle des Laufwerks %1 wird"_msg, {platform::letterOf(letter)})));
  program.os.console().writeLine(
      platform::bytesOf(texts.line("an die aktuelle Datenstruktur angepasst!"_msg)));
  program.os.console().writeLine({});
  program.os.console().writeLine({});

  auto command = withLetter<12>("CHKDSK "_cp, 7, letter, ": /f"_cp);
  program.os.runCommand(command);

  textscreen::soundTransferDone(program.os);
  clearBox(screen, 1, 78, 24, 2, backgroundColour);
  writeCentred(screen, "   Taste   "_msg, 24, backgroundColour);
  waitForKey(screen);
}

enum class SaveOutcome { Saved, Declined, Failed };


// When only clusters that deleted entries claim are left for the file, the user decides.
bool confirmLosingDeletedData(Trambin& program, std::uint32_t entries) {
  auto& screen = program.screen;
  clearBox(screen, 19, 78, 4, 2, backgroundColour);
  clearBox(screen, 1, 78, 24, 2, backgroundColour);
  screen.drawFrame(9, 64, 8, 9, 1, messageColour, 0);
  clearBox(screen, 7, 62, 9, 10, messageColour);
  writeCentred(screen, "Auf dem Laufwerk ist nur noch der Platz frei,"_msg, 10, messageColour);
  writeCentred(screen, "den gelöschte Dateien belegen!"_msg, 11, messageColour);
  const platform::Messages& texts = screen.messages();
  const std::string count =
      entries == 1 ? texts.line("1 gelöschte Datei verliert beim Sichern Daten."_msg)
                   : texts.line("%1 gelöschte Dateien verlieren beim Sichern Daten."_msg,
                                {std::to_string(entries)});
  writeCentred(screen, platform::bytesOf(count), 13, messageColour);
  writeCentred(screen, "Möchten Sie die Dateibelegungstabelle trotzdem sichern?"_msg, 15,
               messageColour);
  textscreen::soundError(program.os);
  // As for F10's question, only the yes letter goes on.
  return answeredYes(program);
}

// The claims first, with the drive open; then the save spares the clusters they hold.
SaveOutcome saveSparingDeletedData(Trambin& program, std::uint8_t letter) {
  const std::optional<disk::ClaimedClusters> read = disk::readClaimedClusters(program.disk, letter);
  if (!read) return SaveOutcome::Failed;
  const disk::ClaimedClusters& claimed = *read;
  platform::ClusterForecast forecast;
  std::int32_t status = 0;
  program.disk.forecastFatBackup(letter, claimed.map, forecast, status);
  if (status == -1) return SaveOutcome::Failed;
  if (forecast.fits && !forecast.claimed.empty() &&
      !confirmLosingDeletedData(program, claimed.entriesHolding(forecast.claimed)))
    return SaveOutcome::Declined;
  std::vector<std::uint32_t> taken;
  program.disk.saveFatBackup(letter, claimed.map, status, taken);
  return status == -1 ? SaveOutcome::Failed : SaveOutcome::Saved;
}

}  // namespace

// "Ja: J  Nein: N" on the bottom line, then the answer: true for the yes letter that line of
// the language names (J in German, Y in English), false for N or Escape, in either case. Any
// other key gets the error tone and the question stays, so that a letter of the other
// language is not taken for no and the keys after it do not fall through to the listing.
bool answeredYes(Trambin& program) {
  auto& screen = program.screen;
  writeCentred(screen, "Ja: J  Nein: N"_msg, 24, messageColour);
  const std::uint8_t yes = screen.messages().field("J"_msg)[0];
  const std::uint8_t no = screen.messages().field("N"_msg)[0];
  for (;;) {
    std::int32_t code = 0;
    std::int32_t kind = textscreen::kind::Capital;  // wait
    screen.readKey(code, kind);
    if (kind == textscreen::kind::Control && code == escapeCode) return false;
    if (kind == textscreen::kind::Capital || kind == textscreen::kind::Small) {
      if (code == yes || code == (yes | 0x20)) return true;
      if (code == no || code == (no | 0x20)) return false;
    }
    textscreen::soundError(program.os);
  }
}

void saveFatDialog(Trambin& program, std::uint8_t& driveLetter) {
  auto& screen = program.screen;
  clearBox(screen, 1, 78, 2, 2, backgroundColour);
  writeLine(screen,
            screen.messages().line(
                "   Die Dateibelegungstabelle des Laufwerks %1 wird in einer Datei gesichert!   "_msg,
                {platform::letterOf(driveLetter)}),
            2, titleColour);
  playWarningMelody(program.os);

  // A drive that refuses writes cannot take the file: the save fails with its own message, not
  // in the rescan as a drive that cannot be read.
  const platform::BlockDevice* device =
      program.os.drives().device(platform::Drives::letterToNumber(static_cast<char>(driveLetter)));
  const SaveOutcome outcome =
      !device || device->writable() ? saveSparingDeletedData(program, driveLetter) : SaveOutcome::Failed;
  if (outcome == SaveOutcome::Failed) {
    clearBox(screen, 19, 78, 4, 2, backgroundColour);
    messageBox(screen, "Einlesen einer Sicherungskopie"_msg,
               "der Dateibelegungstabelle mißlungen!"_msg, false);
    errorToneAndPause(screen, program.os);
    return;
  }
  if (outcome == SaveOutcome::Saved) screen.pause(1);
}

void restoreFatDialog(Trambin& program, std::uint8_t& driveLetter) {
  auto& screen = program.screen;
  clearBox(screen, 19, 78, 4, 2, backgroundColour);
  clearBox(screen, 1, 78, 2, 2, backgroundColour);
  clearBox(screen, 1, 78, 24, 2, backgroundColour);
  coverColumnHeader(screen);
  const platform::Messages& texts = screen.messages();
  writeLine(screen,
            texts.line(
                "    Zurückschreiben der gesicherten Dateibelegungstabelle des Laufwerks %1"_msg,
                {platform::letterOf(driveLetter)}),
            2, titleColour);

  {
    // The block letters of the banner know only capitals, digits, ".", " " and "/".
    const auto banner = texts.field("ACHTUNG"_msg);
    std::int32_t length = 0;
    textscreen::trimmedLength(banner, length);
    std::int32_t shade = 0;
    std::int32_t variant = 5;  // the system font in the normal colour
    screen.drawBanner(banner, length, 5, 100, shade, messageColour, variant);
  }
  writeCentred(screen, "Die Dateibelegungstabelle darf nur im äußersten"_msg, 14, messageColour);
  writeCentred(screen, "Notfall auf den Datenträger zurückgeschrieben werden!"_msg, 16,
               messageColour);
  writeCentred(screen, "Es ist möglich, daß dabei Dateien oder Verzeichnisse verloren gehen!"_msg,
               18, messageColour);
  playWarningMelody(program.os);
  writeCentred(screen, "Möchten Sie trotzdem eine Dateibelegungstabelle zurückschreiben?"_msg, 21,
               messageColour);
  if (!answeredYes(program)) return;

  // The write-back and the checker's repairs are one operation: an undo gives the volume of
  // before F10, and a failure of either leaves it as it was.
  platform::Transaction operation(program.os.drives());
  std::int32_t status = 0;
  program.disk.restoreFatFromBackup(driveLetter, status);
  clearBox(screen, 19, 78, 4, 2, backgroundColour);
  screen.drawFrame(7, 44, 9, 19, 1, messageColour, 0);
  if (status == -1) {
    writeCentred(screen, "Zurückschreiben einer Sicherungskopie"_msg, 11, messageColour);
    writeCentred(screen, "der Dateibelegungstabelle mißlungen!"_msg, 13, messageColour);
    errorToneAndPause(screen, program.os);
    return;
  }
  writeCentred(screen, "Das Programm ruft nun die DOS-Routine"_msg, 10, messageColour);
  writeCentred(screen, "CHKDSK mit dem Parameter \"/f\" auf,"_msg, 11, messageColour);
  writeCentred(screen, "um die Dateistruktur zu korrigieren."_msg, 12, messageColour);
  writeCentred(screen, "Beantworten Sie die eventuell aus der"_msg, 13, messageColour);
  writeCentred(screen, "Routine gestellte Frage mit \"J\" oder \"Y\"!"_msg, 14, messageColour);
  textscreen::soundSuccess(program.os);
  writeCentred(screen, "     Taste    "_msg, 24, messageColour);
  waitForKey(screen);

  runDiskCheck(program, driveLetter);
  const bool committed = operation.commit();
  rebuildFrame(screen);
  if (!committed) {
    clearBox(screen, 19, 78, 4, 2, backgroundColour);
    screen.drawFrame(7, 44, 9, 19, 1, messageColour, 0);
    writeCentred(screen, "Zurückschreiben einer Sicherungskopie"_msg, 11, messageColour);
    writeCentred(screen, "der Dateibelegungstabelle mißlungen!"_msg, 13, messageColour);
    errorToneAndPause(screen, program.os);
  }
}

}  // namespace trambin
