#pragma once
// F9 and F10: saving the drive's FAT into its backup file, and writing a saved FAT back onto the
// drive followed by the disk checker. The caller releases the drive before each and rescans it
// afterwards, whatever happened.

#include <cstdint>

#include "trambin/trambin.h"

namespace trambin {

// F9: announces the save and writes TRAMBIN<d>.FAT into free clusters that no deleted entry
// claims; when only claimed ones are left, it asks first (J/N). The rescan that follows reads
// the table with the file in it.
// "Ja: J  Nein: N" on the bottom line, then the answer: true for the yes letter of the language,
// false for N or Escape; any other key sounds the error tone and the question stays.
bool answeredYes(Trambin& program);

void saveFatDialog(Trambin& program, std::uint8_t& driveLetter);

// F10: the warning, the question (only "J"/"j" goes on), the write-back of the saved table into
// every FAT copy, and "CHKDSK d: /f" with its output on the screen until a key.
void restoreFatDialog(Trambin& program, std::uint8_t& driveLetter);

}  // namespace trambin
