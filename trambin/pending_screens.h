#pragma once
// Stand-ins for the F7 to F10 screens until their own headers land: each returns at once.

#include <cstdint>

#include "trambin/trambin.h"

namespace trambin {

void blockRecoveryScreen(Trambin& program, PathText& path, NameText& name,
                         std::int32_t& startCluster, std::int32_t& size,
                         std::int32_t& directoryFlag, std::int32_t& pendingAction,
                         std::int32_t& listLiveEntries);
void driveInformationScreen(Trambin& program, std::int32_t& directorySector, PathText& path);
void saveFatDialog(Trambin& program, std::uint8_t& driveLetter);
void restoreFatDialog(Trambin& program, std::uint8_t& driveLetter);

}  // namespace trambin
