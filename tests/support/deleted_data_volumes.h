#pragma once
// Volumes (mkfs.fat, mtools) whose free clusters hold deleted files, for the writes that must
// spare them: the FAT backup of BRIXEL and F9, recovered blocks on a FAT target.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace deleteddata {

struct DeletedFile {
  std::string path;     // "/ALPHA.TXT"
  std::string content;  // what a byte-exact restore gives back
};

// A 1.44 MB floppy with /KEEP.TXT live and /ALPHA.TXT (3,000 bytes) and /BETA.TXT (2,000 bytes)
// deleted, both restorable by the next-free rule; plenty of other free clusters above them.
// The files come in the order the deleted listing shows them.
std::vector<DeletedFile> roomyFloppy(const std::filesystem::path& image);

// A 1.44 MB floppy whose deleted /HIGH.TXT (2,000 bytes) holds the top four clusters, with
// every cluster below free and claimed by nothing (a deleted file whose directory slot was
// reused): a write from the top down that spared nothing would take HIGH's clusters.
std::vector<DeletedFile> topFloppy(const std::filesystem::path& image);

// A FAT32 volume (mkfs.fat, 66,000 KB) whose deleted /HIGH.TXT (2,000 bytes) holds its top four
// clusters, every other cluster but the root's free.
std::vector<DeletedFile> topFat32Card(const std::filesystem::path& image);

// A 1.44 MB floppy whose only free clusters are those of `count` deleted one-cluster files
// /S00.TXT, /S01.TXT ... (written in that order, so S00 has the lowest cluster); /FILL.BIN holds
// the rest.
std::vector<DeletedFile> fullFloppy(const std::filesystem::path& image, int count);

// The start cluster of a root entry, deleted or not, found by its stored name without its
// first byte ("00     TXT" for S00.TXT).
std::uint16_t rootStartCluster(const std::vector<std::uint8_t>& volume, const std::string& nameTail);

}  // namespace deleteddata
