/*
 * Draws the text lines, boxes and key line that the screens share, and plays their error and
 * warning tones. Text goes out through two small writers that take the length from the text
 * itself; the other helpers add fixed positions and colours. The main key line is drawn first and
 * its marker afterwards, because redrawing the line overwrites the marker.
 */
#include "trambin/dialog_box.h"

#include <algorithm>

#include "platform/cp437.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"

namespace trambin {

using platform::operator""_cp;

void writeText(textscreen::TextScreen& screen, Text text, std::int32_t row, std::int32_t column,
               std::int32_t attribute) {
  const auto length = static_cast<std::int32_t>(text.size());
  screen.writeTextAt(text, length, row, column, attribute);
}

void writeCentred(textscreen::TextScreen& screen, Text text, std::int32_t row,
                  std::int32_t attribute) {
  const auto length = static_cast<std::int32_t>(text.size());
  screen.writeTextCentred(text, length, row, attribute);
}

// Passes through a 78-cell field, so columns 2 to 79 are written whatever the length of the text.
void writeLine(textscreen::TextScreen& screen, const std::string& text, std::int32_t row,
               std::int32_t attribute) {
  platform::FixedText<78> line;
  line.assign(platform::bytesOf(text));
  writeText(screen, line, row, 2, attribute);
}

void clearBox(textscreen::TextScreen& screen, std::int32_t height, std::int32_t width,
              std::int32_t row, std::int32_t column, std::int32_t attribute) {
  screen.fillBox(height, width, row, column, ' ', attribute, 0);
}

// Overwrites row 3 from column 5 to 78 with the double horizontal line of code page 437.
void coverColumnHeader(textscreen::TextScreen& screen) {
  static constexpr auto doubleLines = [] {
    platform::FixedText<74> line;
    line.bytes.fill(0xCD);
    return line;
  }();
  writeText(screen, doubleLines, 3, 5, backgroundColour);
}

namespace {

using platform::operator""_msg;

platform::FixedText<78> mainKeyLine(textscreen::TextScreen& screen) {
  return screen.messages().field(
      "vV:F1 nV:F2 vL:F3 nL:F4 Rett:A-Z Art:F6 Inh:F7 Inf:F8 lDbt:F9 sDbt:F10 End:ESC"_msg);
}

}  // namespace

void writeMainKeyLine(textscreen::TextScreen& screen) {
  writeText(screen, mainKeyLine(screen), 24, 2, keyLineColour);
}

void writeKeyLineMarker(textscreen::TextScreen& screen, std::int32_t listLiveEntries) {
  // The marker sits where the key line of the language names the restore letters.
  const auto line = mainKeyLine(screen);
  const auto letters = "A-Z"_cp;
  const auto at = std::search(line.bytes.begin(), line.bytes.end(), letters.bytes.begin(),
                              letters.bytes.end());
  // A key line that doesn't contain "A-Z" stays unmarked.
  if (at == line.bytes.end()) return;
  // The line starts at column 2, hence the offset: in the German text "A-Z" is at position 29, so
  // the marker goes to column 31. Both markers are three cells wide and leave the neighbouring
  // text intact.
  const auto column = static_cast<std::int32_t>(at - line.bytes.begin()) + 2;
  writeText(screen, listLiveEntries == 0 ? Text(letters) : Text("---"_cp), 24, column,
            keyLineColour);
}

void messageBox(textscreen::TextScreen& screen, Text line1, Text line2, bool clearInside) {
  screen.drawFrame(7, 44, 9, 19, 1, messageColour, 0);
  // The area cleared is one cell smaller than the frame on each side, so the border survives.
  // Without clearing, whatever was inside stays visible around the two lines.
  if (clearInside) clearBox(screen, 5, 42, 10, 20, messageColour);
  writeCentred(screen, line1, 11, messageColour);
  writeCentred(screen, line2, 13, messageColour);
}

void errorToneAndPause(textscreen::TextScreen& screen, textscreen::OsServices& os) {
  textscreen::soundError(os);
  screen.pause(3);
}

void playWarningMelody(textscreen::OsServices& os) {
  std::int32_t frequency = 600;
  for (int step = 1; step <= 9; ++step) {
    // Changes before each tone, so 600 itself is never played: the tones climb from 800 to 1600 in
    // five steps, then fall from 1400 back to 800 in four.
    frequency += step <= 5 ? 200 : -200;
    os.tone(frequency, 0.1f);
  }
}

}  // namespace trambin
