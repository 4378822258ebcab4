#pragma once
// Small drawing pieces shared by the F7 to F10 screens: texts written at their full length, the
// framed two-line message of the list area, the error tone and the warning melody.

#include <cstdint>
#include <span>
#include <string>

#include "textscreen/text_screen.h"

namespace textscreen { class OsServices; }

namespace trambin {

using Text = std::span<const std::uint8_t>;

inline constexpr std::int32_t messageColour = 0x1E;
inline constexpr std::int32_t backgroundColour = 0x17;
inline constexpr std::int32_t keyLineColour = 0x47;

void writeText(textscreen::TextScreen& screen, Text text, std::int32_t row, std::int32_t column,
               std::int32_t attribute);
void writeCentred(textscreen::TextScreen& screen, Text text, std::int32_t row,
                  std::int32_t attribute);
// A text of the language at the German text's field, blank-padded to its width.
template <std::size_t N>
void writeText(textscreen::TextScreen& screen, const platform::Message<N>& message,
               std::int32_t row, std::int32_t column, std::int32_t attribute) {
  writeText(screen, screen.messages().field(message), row, column, attribute);
}
// A text of the language centred on its own length.
template <std::size_t N>
void writeCentred(textscreen::TextScreen& screen, const platform::Message<N>& message,
                  std::int32_t row, std::int32_t attribute) {
  writeCentred(screen, platform::bytesOf(screen.messages().line(message)), row, attribute);
}
// A line of 78 columns from column 2: the CP437 text blank-padded, or cut.
void writeLine(textscreen::TextScreen& screen, const std::string& text, std::int32_t row,
               std::int32_t attribute);
// Blanks a rectangle in the normal variant of attribute.
void clearBox(textscreen::TextScreen& screen, std::int32_t height, std::int32_t width,
              std::int32_t row, std::int32_t column, std::int32_t attribute);
// Row 3 from column 5: 74 double lines over the listing's column header.
void coverColumnHeader(textscreen::TextScreen& screen);
// The main screen's key line on row 24, and its marker over "Rett:": "A-Z" while deleted
// entries are listed, "---" while live ones are.
void writeMainKeyLine(textscreen::TextScreen& screen);
void writeKeyLineMarker(textscreen::TextScreen& screen, std::int32_t listLiveEntries);

// The 7 x 44 single-line frame at row 9, column 19 in 1Eh with line1 centred on row 11 and
// line2 on row 13. clearInside also blanks the frame's interior in 1Eh first.
void messageBox(textscreen::TextScreen& screen, Text line1, Text line2, bool clearInside);
template <std::size_t N1, std::size_t N2>
void messageBox(textscreen::TextScreen& screen, const platform::Message<N1>& line1,
                const platform::Message<N2>& line2, bool clearInside) {
  const platform::Messages& texts = screen.messages();
  messageBox(screen, platform::bytesOf(texts.line(line1)), platform::bytesOf(texts.line(line2)),
             clearInside);
}
// The error tone (880 Hz, 0.3 s) and a pause of 3 s, as after every failure message.
void errorToneAndPause(textscreen::TextScreen& screen, textscreen::OsServices& os);
// 800, 1000, 1200, 1400, 1600, 1400, 1200, 1000, 800 Hz, 0.1 s each: announces a FAT operation.
void playWarningMelody(textscreen::OsServices& os);

}  // namespace trambin
