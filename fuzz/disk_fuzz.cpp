// The disk layer on arbitrary images: open, scan the tree and list every directory found in both
// modes, gather every deleted entry and work out their claims, and look for long names in the
// image's first bytes read as a directory. Byte 0 of the input picks the DOS version (3.30 or
// 5.00); the rest is the image.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "claims/claims.h"
#include "disk/disk_access.h"
#include "disk/long_names.h"
#include "storage/block_device.h"
#include "storage/drives.h"

namespace diskfuzz {

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> image(data + 1, data + size);
  platform::Drives drives;
  platform::MemoryDevice device(image);
  drives.mapVolume('A', device);
  drives.setDosVersion(data[0] & 1 ? platform::DosVersion{3, 30} : platform::DosVersion{5, 0});
  disk::DiskAccess disk(drives);
  disk::DirectoryTree tree(64);
  std::int32_t count = tree.capacity();
  disk.openDriveAndScanTree('A', tree, count);
  if (count >= 0) {
    disk::DeletedEntries gathered;
    std::int32_t status = 0;
    disk.gatherDeletedEntries(gathered, status);
    std::vector<disk::ClaimInput> facts;
    for (const auto& e : gathered.entries) facts.push_back(e.facts);
    disk::computeClaims(disk::ClaimInputs(facts, gathered.knownChains), gathered.freeMap, gathered.clusterBytes);
  }
  std::span<const std::uint8_t> directory(image.data(), std::min<std::size_t>(image.size(), 16384));
  for (std::size_t index = 0; index < directory.size() / 32; ++index) disk::recoverLongName(directory, index);
  disk::EntryLists lists(64);
  for (std::int32_t k = 0; k < count; ++k) {
    for (std::int32_t mode : {0, 1}) {
      std::int32_t n = lists.capacity();
      disk.listDirectoryEntries(mode, tree.sectors[k], n, lists);
      if (n < 0) return 0;  // the drive is closed now
    }
  }
  disk.closeDrive();
  return 0;
}

}  // namespace diskfuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return diskfuzz::run(data, size);
}
#endif
