#pragma once
// F7: the selected entry's data block by block, and the blocks chosen with F5 appended, in the
// order of the presses, to a new file on another drive.

#include <cstdint>
#include <span>

#include "trambin/trambin.h"

namespace platform { class Drives; }

namespace trambin {

// How an entry's data is cut into blocks and laid out on the screen.
struct BlockLayout {
  std::int32_t clusterBytes = 0;
  std::int32_t blockSize = 0;        // the cluster, at most 1024 bytes: a block never spans two
  std::int32_t linesPerBlock = 0;    // 64 bytes a screen line
  std::int32_t firstLineOffset = 0;  // line L is shown on row L + firstLineOffset
  std::int32_t blockCount = 0;
  std::int32_t lastBlockBytes = 0;
};

// A directory (directoryFlag not 0) is shown as exactly one cluster, whatever its size field.
// clusters: how many clusters of data the entry has (its chain, or its start and the free
// clusters above it); a size that needs more shows the blocks of those clusters only.
BlockLayout blockLayout(std::int32_t bytesPerSector, std::int32_t sectorsPerCluster,
                        std::uint32_t size, std::int32_t directoryFlag, std::uint32_t clusters);

// The screen and its key loop. pendingAction: in 10000h; out 10000h when left with Return or a
// key without a command, else the bit of F1, F2, F3, F4, F8, F9 or F10 for the caller to
// dispatch. The drive stays as it is (reads only).
void blockRecoveryScreen(Trambin& program, PathText& path, NameText& name,
                         std::int32_t& startCluster, std::uint32_t& size,
                         std::int32_t& directoryFlag, std::int32_t& pendingAction,
                         std::int32_t& listLiveEntries);

// One F5: on the first transfer of a visit (targetOpen 0) asks for the target name and creates
// it as a new file (targetOpen 1, targetHandle its handle); then appends the block (the first
// lastBlockBytes bytes when blocksAfter is 0, else blockSize bytes) and reports on row 24.
// Escape in the name prompt cancels: nothing is created or written.
//
// A target on the volume being read (the drive of path, or any letter mapped to the same image,
// device or partition) is refused like a name that cannot be created: its clusters would be
// taken from the free ones, which are exactly where a deleted entry's data lies.
// A target on another FAT drive takes clusters that none of that drive's deleted entries
// claims, as long as there are any.
enum class BlockTransfer { Written, Cancelled, Failed };
BlockTransfer writeBlockToFile(Trambin& program, std::span<const std::uint8_t> blockBuffer,
                               std::int32_t blocksAfter, std::int32_t blockSize,
                               std::int32_t lastBlockBytes, std::int32_t& targetOpen,
                               std::int32_t& targetHandle, PathText& path);

}  // namespace trambin
