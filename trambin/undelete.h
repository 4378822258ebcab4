#pragma once
// Undelete in place: the selected deleted entry, whose first character the user has replaced
// by a letter, becomes a live entry of its directory again.

#include "trambin/trambin.h"

namespace trambin {

// Where the main loop goes on after an undelete.
enum class AfterUndelete {
  Relist,    // a file was restored: list the directory again
  Rescan,    // a directory was restored: the drive is released, scan it again
  Reselect,  // nothing was changed: back to the selection of the same entry
};

// shownFirst: the first character the listing showed (it comes back on a refusal): "?" for an
// entry marked deleted, its own for a live-looking one whose data is free.
AfterUndelete undeleteSelectedEntry(Trambin& program, std::uint8_t shownFirst = '?');

}  // namespace trambin
