#pragma once
// One listing line per entry of the shown directory, its colour by the rating, the first page
// of a directory and the selection bar.

#include <cstdint>

#include "language/messages.h"
#include "trambin/trambin.h"

namespace trambin {

// Listing-line colours by start state.
inline constexpr std::int32_t restorableColour = 0x1E;   // yellow on blue
inline constexpr std::int32_t overwrittenColour = 0x1F;  // bright white on blue
inline constexpr std::int32_t liveColour = 0x1A;         // bright green on blue
inline constexpr std::int32_t fragmentedColour = 0x1B;   // bright cyan on blue
// Not a start state of the disk layer: the row's rating is still being worked out.
inline constexpr std::int32_t ratingPending = -100;

// The 78-character line of one entry, as it stands in columns 2 to 79, in the language of
// texts.
FixedText<78> composeEntryLine(const platform::Messages& texts, const NameText& name,
                               const AttributeText& attributes, std::int32_t date,
                               std::int32_t time, std::uint32_t size, std::int32_t startCluster,
                               std::int32_t startSector, std::int32_t startState);
std::int32_t lineColourOf(std::int32_t startState);

// Builds the line of an entry and writes it at column 2 of the row in its colour.
void writeEntryLine(textscreen::TextScreen& screen, const NameText& name,
                    const AttributeText& attributes, const std::int32_t& date,
                    const std::int32_t& time, const std::uint32_t& size,
                    const std::int32_t& startCluster, const std::int32_t& startSector,
                    const std::int32_t& startState, const std::int32_t& row);

// writeEntryLine for the k-th sorted entry of the list (k from 1).
void writeListedEntry(textscreen::TextScreen& screen, const EntryList& list, std::int32_t k,
                      std::int32_t row);

// Paints the selection bar over columns 2 to 79 of the row, its colour chosen by the attribute
// found in column 3; leaves highlightAttribute unchanged when that attribute is none of the
// listing colours. The characters stay.
void highlightRow(textscreen::TextScreen& screen, const std::int32_t& row,
                  std::int32_t& highlightAttribute);

// Screen row of the first entry: a short list stands in the middle of the 19 rows.
std::int32_t firstListingRow(std::int32_t entryCount);

}  // namespace trambin
