// The disk layer on arbitrary images: open, scan the tree and list every directory found in both
// modes. Byte 0 of the input picks the DOS version (3.30 or 5.00); the rest is the image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/drive_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
