#pragma once
// The drive's tree as the copy-out, the listing for scripts and the mounted folder see it: every
// directory the screen walks, every deleted entry the screen lists in it, rated and chained
// exactly as the screen rates them (the volume's claims), with long names, and on request the
// live files too. Read-only: nothing here writes a sector.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Drives;
}

namespace disk {

class Drive;

enum class Rating : std::uint8_t { Restorable, Fragmented, Overwritten, Live };
// How the chain was found.
enum class ChainOrigin : std::uint8_t {
  Claims,      // the claims settled it: no other deleted entry can take its clusters
  Likeliest,   // one of several chains the free clusters allow, the likeliest
  NextFree,    // not reached by the claims: the start and the next free clusters upward
  Fat,         // a live entry: its chain in the FAT
  None,        // no chain (its start is taken or the free clusters cannot hold it)
};

// Stable English words for scripts: "restorable", "fragmented", "overwritten", "live"; and
// "claims", "likeliest", "next-free", "fat", "none".
std::string_view ratingWord(Rating rating);
std::string_view originWord(ChainOrigin origin);

struct TreeEntry {
  std::int32_t parent = -1;  // the directory entry that holds it; -1: the root
  // The name on the host (UTF-8): the long name where a sound one is there, else the 8.3 name
  // with an unknown first character as '_'; '/' and control characters as '_'; a name taken
  // in the same directory gets " (2)", " (3)" ... before its extension.
  std::string name;
  std::string shortName;  // the 8.3 name as the screen lists it ("?OTIZEN.TXT"), UTF-8
  bool hasLongName = false;
  bool directory = false;
  bool deleted = true;
  std::uint32_t size = 0;
  std::uint16_t date = 0, time = 0;  // as stored
  std::uint32_t startCluster = 0;
  Rating rating = Rating::Overwritten;
  ChainOrigin origin = ChainOrigin::None;
  std::vector<std::uint32_t> chain;  // first cluster first; a directory's: its first cluster
  std::uint32_t firstSector = 0;     // a directory's, as the tree lists it; 0 when not walked

  // Whether the chain holds the whole size (a file's data can be read).
  bool readable(std::uint32_t clusterBytes) const {
    return clusterBytes != 0 && std::uint64_t{chain.size()} * clusterBytes >= size;
  }
};

class RecoveryTree {
 public:
  explicit RecoveryTree(platform::Drives& drives);
  ~RecoveryTree();
  RecoveryTree(const RecoveryTree&) = delete;
  RecoveryTree& operator=(const RecoveryTree&) = delete;

  // Reads the tree of the drive of letter: its directories, live and deleted, the deleted entries
  // in them and, with live, the live files. Parents come before their children. false and one
  // line in error when the drive cannot be read.
  bool open(char letter, bool live, std::string& error);

  const std::vector<TreeEntry>& entries() const { return entries_; }
  // "/DCIM/100KAMRA/IMG_0002.JPG": the names from the root down.
  std::string path(std::size_t index) const;
  std::uint32_t clusterBytes() const { return clusterBytes_; }
  // The bytes of an entry's data from offset (never past its size); false when a cluster cannot
  // be read or lies outside its chain.
  bool read(std::size_t index, std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  std::unique_ptr<Drive> drive_;
  std::vector<TreeEntry> entries_;
  std::uint32_t clusterBytes_ = 0;
  std::uint32_t sectorsPerCluster_ = 0;
  std::uint32_t bytesPerSector_ = 0;
};

// The 8.3 name of a stored entry as a host name: "NOTIZEN.TXT", in small letters where the
// entry's case bits (byte 12, as Windows and Linux write them) say so; a first byte E5h as '_'.
std::string hostShortName(std::span<const std::uint8_t> entry);
// Safe as one name on the host: no '/', NUL or control characters, not "." or "..".
std::string safeHostName(std::string name);
// name with " (n)" before its extension: "IMG.JPG", 2 -> "IMG (2).JPG".
std::string numberedName(std::string_view name, int n);

}  // namespace disk
