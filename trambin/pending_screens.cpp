#include "trambin/pending_screens.h"

// Until the block-recovery screen lands, F7 leads straight back to the listing.
namespace trambin {

void blockRecoveryScreen(Trambin&, PathText&, NameText&, std::int32_t&, std::int32_t&,
                         std::int32_t&, std::int32_t&, std::int32_t&) {}

}  // namespace trambin
