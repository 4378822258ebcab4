/*
 * Turns entries of the list into coloured 78-column screen lines and lays the selection bar over
 * one of them. writeListedEntry picks the k-th entry's columns, composeEntryLine arranges them as
 * text, and lineColourOf turns the same start state into the attribute. highlightRow knows nothing
 * of the list: it reads the colour back from the screen, so a row must be written before it is
 * highlighted, and writing it again takes the bar away.
 */
#include "trambin/entry_listing.h"

#include <algorithm>
#include <array>

#include "disk/directory_walk.h"
#include "textscreen/text_screen.h"

namespace trambin {
namespace {

using platform::operator""_msg;

constexpr std::int32_t listingColumn = 2;
constexpr std::int32_t lineWidth = 78;

// Column of each field in the line (0-based from screen column 2).
constexpr std::size_t nameAt = 0, attributesAt = 13, dateAt = 20, timeAt = 31, sizeAt = 37,
                      clusterAt = 44, sectorAt = 51, kindAt = 58, ratingAt = 64;

// Nothing checks the end of the line here: at + N must not exceed 78. The 20-column ratings at
// kindAt fill it exactly, 58 + 20 = 78.
template <std::size_t N>
void put(FixedText<78>& line, std::size_t at, const FixedText<N>& text) {
  std::copy_n(text.bytes.begin(), N, line.bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A number right-aligned in six columns, in the compact form (1953K, 12M) from a million on.
void putNumber(FixedText<78>& line, std::size_t at, std::uint32_t value) {
  FixedText<6> field;
  textscreen::formatCompactNumber(value, field.span(), 6);
  put(line, at, field);
}

bool isDirectory(const AttributeText& attributes) { return attributes[1] == 'D'; }

}  // namespace

// A pending row shares the colour of overwritten ones until its rating is known. The last return
// catches every state not tested before it.
std::int32_t lineColourOf(std::int32_t startState) {
  if (startState == disk::startstate::restorable) return restorableColour;
  if (startState == disk::startstate::overwritten || startState == ratingPending) return overwrittenColour;
  if (startState == disk::startstate::fragmented) return fragmentedColour;
  return liveColour;
}

FixedText<78> composeEntryLine(const platform::Messages& texts, const NameText& name,
                               const AttributeText& attributes, std::int32_t date,
                               std::int32_t time, std::uint32_t size, std::int32_t startCluster,
                               std::int32_t startSector, std::int32_t startState) {
  // The fields leave gaps, such as index 12 between name and attributes, which keep what a new
  // FixedText holds.
  FixedText<78> line;
  put(line, nameAt, name);
  put(line, attributesAt, attributes);

  FixedText<10> dateText;
  textscreen::convertDate(date, dateText.span(), 0);
  put(line, dateAt, dateText);

  // Hours and minutes only: the list holds a two-second count, not seconds.
  FixedText<8> timeText;
  textscreen::convertTime(time, timeText.span(), 0);
  std::copy_n(timeText.bytes.begin(), 5, line.bytes.begin() + timeAt);

  const bool directory = isDirectory(attributes);
  if (directory)
    put(line, sizeAt, texts.field("U-Verz"_msg));
  else
    putNumber(line, sizeAt, size);
  putNumber(line, clusterAt, static_cast<std::uint32_t>(startCluster));
  putNumber(line, sectorAt, static_cast<std::uint32_t>(startSector));

  // A directory's row says so in every rating.
  if (startState == ratingPending) {
    put(line, kindAt, texts.field("Bewertung läuft ... "_msg));
  } else if (startState == disk::startstate::overwritten) {
    put(line, kindAt, directory ? texts.field("Verz. überschrieben "_msg) : texts.field("Inhalt überschrieben"_msg));
  } else if (startState == disk::startstate::fragmented) {
    // Restorable, but the free clusters can be shared out in more than one way.
    put(line, kindAt, directory ? texts.field("Verz. fragmentiert? "_msg) : texts.field("Datei fragmentiert? "_msg));
  } else {
    const FixedText<6> kind = directory ? texts.field("Verz. "_msg) : texts.field("Datei "_msg);
    put(line, kindAt, kind);
    // One blank after the kind's word, however long the language's word is.
    std::size_t word = kind.bytes.size();
    while (word > 0 && kind[word - 1] == ' ') --word;
    // A five-letter word puts the rating at 58 + 5 + 1 = 64, a four-letter one at 63. The min
    // stops a longer word from pushing it past 64, where its 14 columns just end at 78.
    put(line, std::min(ratingAt, kindAt + word + 1),
        startState == 0 ? texts.field("regenerierbar!"_msg) : texts.field("ist vorhanden!"_msg));
  }
  return line;
}

void writeEntryLine(textscreen::TextScreen& screen, const NameText& name,
                    const AttributeText& attributes, const std::int32_t& date,
                    const std::int32_t& time, const std::uint32_t& size,
                    const std::int32_t& startCluster, const std::int32_t& startSector,
                    const std::int32_t& startState, const std::int32_t& row) {
  const FixedText<78> line = composeEntryLine(screen.messages(), name, attributes, date, time, size, startCluster,
                                              startSector, startState);
  screen.writeTextAt(line.span(), lineWidth, row, listingColumn, lineColourOf(startState));
}

void writeListedEntry(textscreen::TextScreen& screen, const EntryList& list, std::int32_t k,
                      std::int32_t row) {
  const auto p = static_cast<std::size_t>(list.at(k));
  // The names were sorted in place, so they go by k - 1; the other columns still lie in read order
  // and need p. While ratings are pending the stored start state is ignored, for the text and the
  // colour alike.
  writeEntryLine(screen, list.names[static_cast<std::size_t>(k - 1)], list.attributes[p],
                 list.dates[p], list.times[p], list.sizes[p], list.startClusters[p],
                 list.startSectors[p], list.ratingsPending ? ratingPending : list.startStates[p], row);
}

void highlightRow(textscreen::TextScreen& screen, const std::int32_t& row,
                  std::int32_t& highlightAttribute) {
  std::array<std::uint8_t, 1> found{};
  // Column 3 can stand for the whole row, since writeEntryLine gives a line one attribute.
  screen.copyScreenBlock(1, {found, 1}, 1, 1, row, 3);
  std::int32_t bar;
  switch (found[0]) {
    case overwrittenColour: bar = 0x71; break;
    case restorableColour: bar = 0x76; break;
    case liveColour: bar = 0x74; break;
    case fragmentedColour: bar = 0x73; break;
    case 0x07:
    case 0x0F: bar = 0x70; break;  // monochrome screen
    // A row already under a bar (71h, for instance) ends here too, and nothing is painted.
    default: return;
  }
  highlightAttribute = bar;
  std::array<std::uint8_t, lineWidth> bars;
  bars.fill(static_cast<std::uint8_t>(bar));
  screen.copyScreenBlock(11, {bars, lineWidth}, 1, lineWidth, row, listingColumn);
}

std::int32_t firstListingRow(std::int32_t entryCount) {
  // Five entries start at (19 - 5) / 2 + 4 = 11 and fill rows 11 to 15 of 4 to 22. Without this
  // test a list of 21 would start at row 3, above the list area.
  if (entryCount > 18) return 4;
  return (19 - entryCount) / 2 + 4;
}

}  // namespace trambin
