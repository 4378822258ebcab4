#include "trambin/pending_screens.h"

// Until the F7 to F10 screens land, their keys lead straight back to the listing.
namespace trambin {

void blockRecoveryScreen(Trambin&, PathText&, NameText&, std::int32_t&, std::int32_t&,
                         std::int32_t&, std::int32_t&, std::int32_t&) {}
void driveInformationScreen(Trambin&, std::int32_t&, PathText&) {}
void saveFatDialog(Trambin&, std::uint8_t&) {}
void restoreFatDialog(Trambin&, std::uint8_t&) {}

}  // namespace trambin
