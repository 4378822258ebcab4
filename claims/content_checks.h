#pragma once
// Whether a candidate chain gives a file's bytes as its own format lays them out. Each check
// knows one format by its first bytes and answers Valid (every structure the format checks
// itself with holds, up to the entry's size), Invalid (one does not: a cluster of the chain is
// not the file's), or Unknown (not its format, a variant it does not follow, or a cluster that
// cannot be read). Nothing here guesses about a format it does not know.
//
// The bytes come cluster by cluster through a reader: no check holds the whole file, and each
// reads every byte at most a few times, so a file of hundreds of MB costs one pass over it.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace disk {

enum class ContentVerdict { Valid, Invalid, Unknown };

// Reads data cluster `cluster` whole into out (the cluster's size); false when it cannot.
using ClusterReader = std::function<bool(std::uint32_t cluster, std::span<std::uint8_t> out)>;

// The bytes of a file as a chain gives them: byte k lies in chain[k / clusterBytes]. Holds two
// clusters at a time (a table and the places it points to are read in turns).
class ChainBytes {
 public:
  ChainBytes(std::span<const std::uint32_t> chain, std::uint32_t clusterBytes, std::uint64_t size,
             ClusterReader read);
  std::uint64_t size() const { return size_; }
  // The bytes from offset to the end of its cluster (or the size); empty past the size or when
  // the cluster cannot be read (failed() then says so).
  std::span<const std::uint8_t> piece(std::uint64_t offset);
  // out.size() bytes from offset; false when they pass the size or cannot be read.
  bool copy(std::uint64_t offset, std::span<std::uint8_t> out);
  bool failed() const { return failed_; }
  // Changes whenever another cluster is read: a piece taken before is stale then.
  std::uint64_t generation() const { return generation_; }

 private:
  std::span<const std::uint32_t> chain_;
  std::uint32_t clusterBytes_;
  std::uint64_t size_;
  ClusterReader read_;
  std::vector<std::uint8_t> held_[2];
  std::uint64_t heldIndex_[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
  int lastUsed_ = 0;
  std::uint64_t generation_ = 0;
  bool failed_ = false;
};

// whole, when given, receives whether a Valid file had every byte checked by a structure that a
// cluster of another file breaks (a JPEG all of whose data was decoded, a ZIP of members stored
// as they are); a PNG always has, a PDF or a text never (a text's cluster in another text passes).
ContentVerdict checkJpeg(ChainBytes& file, bool* whole = nullptr);
ContentVerdict checkPng(ChainBytes& file);
ContentVerdict checkZip(ChainBytes& file, bool* whole = nullptr);  // the office formats built on it too
ContentVerdict checkPdf(ChainBytes& file);
ContentVerdict checkText(ChainBytes& file);  // UTF-8, else CP-1252; no NUL

struct ContentResult {
  ContentVerdict verdict = ContentVerdict::Unknown;
  std::string_view check;  // "JPEG", "PNG", "ZIP", "PDF", "Text"; empty when none knows it
  bool whole = false;      // Valid, with every byte checked (see above)
};

// The check whose format the file's first bytes name (text last, by its first bytes too).
ContentResult checkContent(ChainBytes& file);

// CRC-32 as PNG and ZIP use it, continued from crc (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace disk
