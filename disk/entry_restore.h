#pragma once
// Undelete of a listed entry in place, and reading one block of an entry's data. Both take the
// data of a deleted entry to be its start cluster followed by the next free clusters upward.

#include <cstdint>
#include <span>

namespace disk {

class DiskAccess;

// Public operations (DiskAccess forwards to these).
void restoreDeletedEntry(DiskAccess& disk, const std::uint8_t& letter,
                         const std::int32_t& chunkSector, const std::int32_t& offset,
                         std::int32_t& status);
void readEntryBlock(DiskAccess& disk, std::int32_t& cluster, std::span<std::uint8_t> buffer,
                    std::int32_t& blockNumber, const std::int32_t& blockLength);

}  // namespace disk
