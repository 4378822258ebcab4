// MELDON's main program up to an open backup file: title screen, drive list, the search for
// TRAMBIN<d>.FAT over the drives, the name prompt, and the end.

#include <algorithm>

#include "meldon/meldon.h"
#include "meldon/table_view.h"
#include "storage/drives.h"
#include "storage/fat_volume.h"
#include "storage/file_services.h"
#include "storage/transaction.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"

namespace meldon {

namespace {

using platform::operator""_cp;
using platform::operator""_msg;

constexpr std::int32_t messageWidth = 78;
constexpr std::int32_t nameLimit = 80;
// The directory and volume-label bits are never changed by a mask.
constexpr std::uint8_t protectedAttributes = 0x18;
constexpr std::int32_t singleDisketteMask = 0xC1;  // bit 0 and bits 6-7 of the equipment word

// A row-2 message assembled from pieces, blank-padded to 78 characters.
struct Message {
  FixedText<messageWidth> text{};
  std::size_t used = 0;

  Message& operator<<(std::span<const std::uint8_t> piece) {
    for (std::uint8_t c : piece)
      if (used < text.size()) text[used++] = c;
    return *this;
  }
  Message& operator<<(std::uint8_t c) { return *this << std::span<const std::uint8_t>(&c, 1); }
};

}  // namespace

void clearFileAttributes(platform::FileServices& files, std::span<const std::uint8_t> name,
                         const std::int32_t& mask, std::int32_t& status) {
  // The file services report a failing drive as a critical error instead of prompting: that is
  // what DOS's critical-error handler of this call would record and ignore.
  const auto limit = name.first(std::min<std::size_t>(name.size(), nameLimit));
  const auto nul = std::find(limit.begin(), limit.end(), std::uint8_t{0});
  if (nul == limit.end()) {
    status = attributeStatus::NameTooLong;
    return;
  }
  const std::string_view path(reinterpret_cast<const char*>(limit.data()),
                              static_cast<std::size_t>(nul - limit.begin()));
  const auto old = files.getAttributes(path);
  if (!old.ok()) {
    status = platform::isCriticalError(old.error) ? attributeStatus::CriticalError
                                                  : attributeStatus::NotFound;
    return;
  }
  const auto cleared = static_cast<std::uint8_t>(mask & ~protectedAttributes);
  // Nothing to clear is no write: the undo journal keeps the user's last real operation.
  if ((old.value & cleared) == 0) {
    status = attributeStatus::Done;
    return;
  }
  const platform::DosError set =
      files.setAttributes(path, static_cast<std::uint8_t>(old.value & ~cleared));
  if (set == platform::DosError::None)
    status = attributeStatus::Done;
  else
    status = platform::isCriticalError(set) ? attributeStatus::CriticalError
                                            : attributeStatus::SetFailed;
}

Meldon::Meldon(textscreen::TextScreen& screen, textscreen::OsServices& os)
    : screen(screen), os(os) {
  tableFileName[0] = 0;
}

void Meldon::showMessage(std::span<const std::uint8_t> text) {
  FixedText<messageWidth> line;
  line.assign(text);
  screen.writeTextAt(line, messageWidth, 2, 2, messageAttribute);
}

void Meldon::errorTone() { textscreen::soundError(os); }

std::span<const std::uint8_t> Meldon::fileNameText() const {
  const auto all = tableFileName.span();
  const auto nul = std::find(all.begin(), all.end(), std::uint8_t{0});
  return all.first(static_cast<std::size_t>(nul - all.begin()));
}

void Meldon::titleScreen() {
  screen.fillBox(23, 78, 2, 2, ' ', frameAttribute, 0);
  screen.drawFrame(25, 80, 1, 1, 0, frameAttribute, 0);
  screen.drawFrame(21, 80, 3, 1, 0, frameAttribute, 0);
  constexpr auto joinLeft = "╠"_cp;
  constexpr auto joinRight = "╣"_cp;
  for (std::int32_t row : {3, 23}) {
    screen.writeTextAt(joinLeft, 1, row, 1, frameAttribute);
    screen.writeTextAt(joinRight, 1, row, 80, frameAttribute);
  }
  constexpr auto name = "MELDON"_cp;
  std::int32_t length = name.size();
  std::int32_t shade = 0;
  std::int32_t variant = 5;
  screen.drawBanner(name, length, 6, 100, shade, 0x1F, variant);
  const platform::Messages& texts = screen.messages();
  const std::string purpose = texts.line("ANSICHT UND KORREKTUR DER DATEIBELEGUNGSDATEIEN"_msg);
  const std::string version = texts.line("Version: 2/93"_msg);
  screen.writeTextCentred(platform::bytesOf(purpose), static_cast<std::int32_t>(purpose.size()),
                          16, titleAttribute);
  screen.writeTextCentred(platform::bytesOf(version), static_cast<std::int32_t>(version.size()),
                          17, titleAttribute);
  const auto keyLine = texts.field(
      "Bew.:<CURS><BILD><HOME><END> V.Lwk.:<F3> N.Lwk.:<F4> Wahldatei:<F5> Ende:<ESC>"_msg);
  static_assert(keyLine.size() == messageWidth);
  screen.writeTextAt(keyLine, messageWidth, 24, 2, keyLineAttribute);
  showMessage(texts.field(
      "             Die im System verfügbaren Laufwerke werden ermittelt!            "_msg));
}

bool Meldon::findDrives() {
  std::uint8_t current = 'A';
  os.getCurrentDrive(current);
  driveCount = driveCapacity;
  os.listDrives(driveLetters, driveCount);

  std::int32_t service = 0x11, ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0,
               es = 0, carry = 0;
  os.callInterrupt(service, ax, bx, cx, dx, bp, si, di, ds, es, carry);
  if ((ax & singleDisketteMask) == 0x01) {
    // On a one-diskette machine B is only A under another name. The count drops only when a B
    // was listed, so that no real drive falls off the end of the list.
    FixedText<driveCapacity> without;
    textscreen::removeAll(driveLetters, without, "B"_cp);
    if (without != driveLetters) {
      driveLetters = without;
      --driveCount;
    }
  }

  // The title shows for two seconds, as pause(2) would wait; Escape, which its key line offers,
  // ends the program at once. Other keys stay typed ahead.
  constexpr std::int32_t titleTicks = 2 * 1000 / 55;
  for (std::int32_t tick = 0; tick < titleTicks; ++tick) {
    std::int32_t code = 0, kind = textscreen::kind::Look;
    screen.peekKey(code, kind);
    if (kind == textscreen::kind::Control && code == 0x1B) {
      screen.readKey(code, kind);
      return false;
    }
    const std::int32_t divisor = 0, one = 1, silent = 1;
    os.soundTicks(divisor, one, silent);
  }

  // A current drive missing from the list starts the search on the first drive.
  searchDriveIndex = 1;
  for (std::int32_t i = 1; i <= driveCount; ++i) {
    if (driveLetters[static_cast<std::size_t>(i - 1)] == current) {
      searchDriveIndex = i;
      break;
    }
  }
  return true;
}

std::int32_t Meldon::openTableFile() {
  screen.fillBox(19, 78, 4, 2, ' ', frameAttribute, 0);
  std::int32_t status = 0;
  {
    // Clearing the read-only attribute writes the volume: an operation of its own, undoable.
    platform::Transaction transaction(os.drives());
    clearFileAttributes(os.files(), tableFileName, 0x01, status);
    if (status == attributeStatus::Done && !transaction.commit()) status = attributeStatus::CriticalError;
  }
  const auto path = fileNameText();
  const std::string_view pathText(reinterpret_cast<const char*>(path.data()), path.size());
  // A drive that refuses writes keeps the attributes, but the table can still be looked at:
  // every correction then fails with the write failure's message.
  const bool lookOnly = status == attributeStatus::CriticalError && os.files().getAttributes(pathText).ok();
  if (status != 0 && !lookOnly) return status;

  textscreen::FileName name;
  textscreen::AttributeLetters attributes;
  std::int32_t date = 0, time = 0;
  tableFileSize = 0;
  os.getFileInfo(tableFileName, name, attributes, date, time, tableFileSize);
  if (tableFileSize <= 0) return attributeStatus::NotFound;

  auto opened = os.files().open(pathText, platform::OpenAccess::ReadWrite);
  if (!opened.ok() && lookOnly) opened = os.files().open(pathText, platform::OpenAccess::Read);
  if (!opened.ok()) return static_cast<std::int32_t>(opened.error);
  tableHandle = opened.value;
  learnTableWidth();
  recordLength = tableLayout().recordLength();
  return 0;
}

void Meldon::learnTableWidth() {
  // A FAT32 table and a FAT16 one of the same size look alike: only the drive can tell them.
  const char letter = os.files().driveOf(tableHandle);
  platform::BlockDevice* device = os.drives().device(platform::Drives::letterToNumber(letter));
  const auto geometry = device != nullptr ? platform::readFatGeometry(*device)
                                          : platform::DosResult<platform::FatGeometry>{
                                                platform::DosError::ReadFault};
  fat32Table = geometry.ok() && geometry.value.kind == platform::FatWidth::Fat32;
  if (geometry.ok()) return;
  const std::string line = screen.messages().line(
      "Bootsektor des Laufwerks %1 nicht lesbar: %2-Bit-Einträge nach der Dateigröße!"_msg,
      {std::string_view(&letter, 1), tableLayout().sixteenBit() ? "16" : "12"});
  screen.fillBox(1, 78, 2, 2, ' ', messageAttribute, 0);
  screen.writeTextCentred(platform::bytesOf(line), static_cast<std::int32_t>(line.size()), 2,
                          messageAttribute);
}

void Meldon::closeTableFile() {
  if (tableHandle != 0) os.files().close(tableHandle);
  tableHandle = 0;
}

bool Meldon::promptForName() {
  // The name field starts in column 41 in every language.
  const auto prompt = screen.messages().field("Geben Sie den Namen der FAT-Datei ein: "_msg);
  screen.writeTextAt(prompt, prompt.size(), 2, 2, messageAttribute);
  std::int32_t keys = textscreen::endkey::Escape;
  std::int32_t mode = 3;
  screen.editField(tableFileName, fileNameLength - 1, 2, 41, promptFieldAttribute, keys, mode);
  if (keys == 0) {  // Ctrl-C: the toolkit's exit has been called
    aborted_ = true;
    return false;
  }
  if (keys == textscreen::endkey::Escape || mode == 0) return false;

  FixedText<fileNameLength> upper;
  textscreen::toUpperCase(tableFileName, upper);
  tableFileName = upper;
  std::int32_t n = 0;
  textscreen::trimmedLength(tableFileName, n);
  if (n < fileNameLength) tableFileName[static_cast<std::size_t>(n)] = 0;

  screen.fillBox(1, 78, 2, 2, ' ', messageAttribute, 0);
  Message line;
  line << platform::bytesOf(screen.messages().line("Wahldatei: "_msg)) << fileNameText();
  screen.writeTextCentred(line.text, static_cast<std::int32_t>(line.used), 2, messageAttribute);
  chosenByName = 1;
  return true;
}

void Meldon::endScreen() {
  screen.writeTextAt("╚"_cp, 1, 23, 1, frameAttribute);
  screen.writeTextAt("╝"_cp, 1, 23, 80, frameAttribute);
  screen.fillBox(2, 80, 24, 1, ' ', frameAttribute, 0);
  screen.setCursor(24, 1);
}

std::int32_t Meldon::run() {
  titleScreen();
  if (!findDrives()) {
    endScreen();
    return 0;
  }

  enum class Step { Search, Open, NextDrive, Prompt, End };
  Step step = driveCount > 0 ? Step::Search : Step::Prompt;
  attempts = 0;

  while (step != Step::End) {
    switch (step) {
      case Step::Search: {
        ++attempts;
        const std::uint8_t letter = driveLetters[static_cast<std::size_t>(searchDriveIndex - 1)];
        showMessage(platform::bytesOf(screen.messages().line(
            "         Die Dateibelegungstabelle des Laufwerks %1 wird dargestellt!          "_msg,
            {platform::letterOf(letter)})));
        Message name;
        name << letter << ":\\TRAMBIN"_cp << letter << ".FAT"_cp;
        tableFileName.assign(std::span(name.text.data(), name.used));
        tableFileName[name.used] = 0;
        chosenByName = 0;
        step = Step::Open;
        break;
      }

      case Step::Open: {
        if (openTableFile() != 0) {
          if (chosenByName != 1) {
            const std::uint8_t& letter =
                driveLetters[static_cast<std::size_t>(searchDriveIndex - 1)];
            showMessage(platform::bytesOf(screen.messages().line(
                " Datei \"TRAMBIN%1.FAT\" ist nicht im Stammverzeichnis des Laufwerks %1 vorhanden! "_msg,
                {platform::letterOf(letter)})));
            errorTone();
            screen.pause(1);
            if (attempts >= driveCount) {
              showMessage(screen.messages().field(
                  "       In keinem Laufwerk konnte eine Datei TRAMBIN?.FAT gefunden werden!     "_msg));
              errorTone();
              tableFileName.assign(std::span<const std::uint8_t>());
              screen.pause(1);
            }
          }
          step = Step::NextDrive;
          break;
        }

        TableView view(*this);
        const TableExit exit = view.run();
        closeTableFile();
        switch (exit) {
          case TableExit::PreviousDrive:
          case TableExit::NextDrive:
            attempts = 0;
            step = Step::Search;
            break;
          case TableExit::ChooseFile:
            chosenByName = 1;
            attempts = driveCount;
            tableFileName.assign(std::span<const std::uint8_t>());
            screen.fillBox(19, 78, 4, 2, ' ', frameAttribute, 0);
            step = Step::NextDrive;
            break;
          case TableExit::ReadFailed: {
            Message failed;
            failed << platform::bytesOf(screen.messages().line(
                          "                  Fehler beim Lesen in der Datei "_msg))
                   << fileNameText();
            showMessage(failed.text);
            errorTone();
            // Trying the same file again would fail again: the search goes on with the next
            // drive (or back to the prompt for a typed name).
            step = Step::NextDrive;
            break;
          }
          case TableExit::End:
            step = Step::End;
            break;
          case TableExit::Aborted:
            return 1;
        }
        break;
      }

      case Step::NextDrive:
        if (attempts >= driveCount) {
          step = Step::Prompt;
        } else {
          if (lastEndKey == textscreen::endkey::F(3))
            searchDriveIndex = searchDriveIndex == 1 ? driveCount : searchDriveIndex - 1;
          else
            searchDriveIndex = searchDriveIndex == driveCount ? 1 : searchDriveIndex + 1;
          step = Step::Search;
        }
        break;

      case Step::Prompt:
        if (promptForName()) {
          step = Step::Open;
        } else {
          if (aborted_) return 1;
          step = Step::End;
        }
        break;

      case Step::End:
        break;
    }
  }

  endScreen();
  return 0;
}

}  // namespace meldon
