#pragma once
// Claims: which clusters each deleted entry of a volume most likely owns, worked out from all of
// them together and the FAT's free clusters. Pure: no disk, no FAT codec, no state.
//
// Each deleted file's chain is its start cluster, then free clusters upward, passing over the
// start cluster of every other deleted entry and every cluster that another deleted file's
// determined chain holds; this is repeated until nothing changes. With no other deleted entry in
// the way the chain is exactly that of the plain next-free rule.
//
//  - Determined: no other deleted file's chain could take any of its clusters, and no deleted
//    file left unsettled could reach into it (see below).
//  - Ambiguous: its chain interleaves with that of another deleted file written at about the same
//    time (one starts inside the other's span, or both want a cluster), so the free clusters can
//    be shared out in more than one way; or it passes over a cluster that a file written well
//    after it holds (which most likely reused it); or deleted files that are not Determined may
//    reach into it: their walks over the free clusters upward, those that overlap counted
//    together (files written together interleave), going on from the volume's start when they
//    run off the end (as next-free allocators do), reach one of its clusters. Newer files may have
//    reused the clusters; older ones that reach its start (free when it was written, so not
//    theirs) may have lived then and gone on above it, where it passed over their clusters. A
//    chain of its start alone is its own against files not written after it; of entries sharing
//    a start only the newest reaches. A chain that older files reach and that took the start of
//    one of them may itself have gone on above them: its walk passing over every cluster that an
//    older file holds or start claims reaches as a newer file's does (repeated while such chains
//    are added). The chain given is the most likely one: the files left take clusters in turns
//    among those written together (their writing times overlap, one with the next), the newest
//    such files first (an older file's claim gives way to them, as a stale start claim does), in
//    the order of their start clusters, as a system writing them together hands them out
//    (in runs of r where the starts of a group that reach into one another lie r apart, counted
//    in the free clusters no other chain holds); one that the free clusters cannot then hold
//    takes none, and the others share out again without it (the clusters it took on the way
//    were never its own to keep from them); a chain found Determined before it was doubted
//    stays as it was. The other assignments of such a group that the facts allow (turns of
//    one; each order in which its files, every start its own file's, may have been written one
//    after another) are its alternatives, fewest fragments overall first, at most
//    maxAlternatives, for groups of up to five files.
//  - Impossible: the start cluster is not free, lies outside the map, belongs to a newer deleted
//    entry with the same start or to another's determined chain, or the free clusters above it
//    cannot hold the file (alone, or shared out in turns with those it contends with). The chain
//    is empty.
//
// Write times: a newer entry reuses the clusters of files deleted before it was written, so the
// start claim of an entry written before another began does not stand against it; otherwise the
// two may have been written together and both claims stand. One older file lived when a newer
// one was written, though: where the newer one took the start of an older file (both entries
// keep it) and needs more than that file's span, the file written with that one and starting
// where its span ends (after the free clusters it needs) was passed over: its start claim
// stands against the newer one, the two contend, and it takes its clusters before the newer one
// goes round it. Where the entries keep a creation time (VFAT, to 10 ms), an entry was being
// written from its creation to its last write (2 s later at most, as that is stored); where
// they do not, for staleClaimSeconds up to its last write (a copy of a folder of a hundred files
// puts them all within the same two seconds; the window leaves room for larger ones). A
// creation after the last write is a copy that kept another write time: its data went to disk
// from its creation on, for as long as the window.
//
// Every walk is bounded by the map's size and every repetition by the number of entries, and all
// of them together by a budget of 64 steps for each cluster and each entry: on a volume whose
// deleted entries would need more (tens of thousands contending over the whole volume), the
// entries not settled when it runs out are Impossible, and the determined chains still to be
// doubted then are Ambiguous.

#include <algorithm>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace disk {

struct ClaimInput {
  std::uint32_t startCluster = 0;
  std::uint32_t size = 0;
  bool directory = false;  // a directory is given one cluster
  std::uint16_t date = 0;  // the entry's write date and time as stored
  std::uint16_t time = 0;
  std::uint16_t createdDate = 0;  // its creation date and time as stored (0: not kept)
  std::uint16_t createdTime = 0;
  std::uint8_t createdCentiseconds = 0;
};

// Clusters found by content for one entry, first cluster first (a deleted directory's chain): the
// entry's chain is exactly this, held before any walk: Determined while every cluster is free,
// else Impossible. Few entries have one, so they are kept beside the entries, not in each.
struct KnownChain {
  std::uint32_t entry = 0;  // the entry's index
  std::vector<std::uint32_t> clusters;
};

enum class ClaimVerdict : std::uint8_t { Determined, Ambiguous, Impossible };

// A chain of clusters as a claim keeps it: most are one run of clusters, held as its first cluster
// and length with no room of their own; a chain of several runs holds its clusters in an array.
// At hundreds of thousands of claims a vector for each took more room than everything else.
class ClusterChain {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::uint32_t;
    const_iterator() = default;
    const_iterator(const ClusterChain* chain, std::ptrdiff_t at) : chain_(chain), at_(at) {}
    std::uint32_t operator*() const { return (*chain_)[static_cast<std::size_t>(at_)]; }
    std::uint32_t operator[](std::ptrdiff_t n) const { return *(*this + n); }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { const_iterator was = *this; return ++at_, was; }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { const_iterator was = *this; return --at_, was; }
    const_iterator& operator+=(std::ptrdiff_t n) { return at_ += n, *this; }
    const_iterator& operator-=(std::ptrdiff_t n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, std::ptrdiff_t n) { return i += n; }
    friend const_iterator operator+(std::ptrdiff_t n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, std::ptrdiff_t n) { return i -= n; }
    friend std::ptrdiff_t operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
    friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.at_ <=> b.at_; }

   private:
    const ClusterChain* chain_ = nullptr;
    std::ptrdiff_t at_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::uint32_t;
  using size_type = std::size_t;

  ClusterChain() = default;
  ClusterChain(const std::vector<std::uint32_t>& clusters) { assign(clusters.begin(), clusters.end()); }  // NOLINT: a chain's value
  ClusterChain(std::initializer_list<std::uint32_t> clusters) { assign(clusters.begin(), clusters.end()); }
  template <std::input_iterator It>
  ClusterChain(It first, It last) { assign(first, last); }
  ClusterChain(const ClusterChain& other) { assign(other.begin(), other.end()); }
  ClusterChain(ClusterChain&& other) noexcept
      : size_(std::exchange(other.size_, 0)), first_(other.first_), clusters_(std::exchange(other.clusters_, nullptr)) {}
  ClusterChain& operator=(const ClusterChain& other) { return *this = ClusterChain(other); }
  ClusterChain& operator=(ClusterChain&& other) noexcept {
    std::swap(size_, other.size_), std::swap(first_, other.first_), std::swap(clusters_, other.clusters_);
    return *this;
  }
  ~ClusterChain() { delete[] clusters_; }
  explicit operator std::vector<std::uint32_t>() const { return {begin(), end()}; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t operator[](std::size_t k) const { return clusters_ ? clusters_[k] : first_ + static_cast<std::uint32_t>(k); }
  std::uint32_t front() const { return (*this)[0]; }
  std::uint32_t back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, static_cast<std::ptrdiff_t>(size_)}; }
  void clear() { *this = ClusterChain(); }
  void push_back(std::uint32_t c) {
    if (!clusters_ && (size_ == 0 || c == first_ + size_)) {
      if (size_++ == 0) first_ = c;
      return;
    }
    if (!clusters_ || (size_ >= minRoom && std::has_single_bit(size_))) {
      auto* grown = new std::uint32_t[std::max(minRoom, 2 * size_)];
      for (std::uint32_t k = 0; k < size_; ++k) grown[k] = (*this)[k];
      delete[] clusters_;
      clusters_ = grown;
    }
    clusters_[size_++] = c;
  }
  // Every cluster moved by delta (a window's numbers into the volume's).
  void shift(std::uint32_t delta) {
    first_ += delta;
    if (clusters_)
      for (std::uint32_t k = 0; k < size_; ++k) clusters_[k] += delta;
  }

  friend bool operator==(const ClusterChain& a, const ClusterChain& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const ClusterChain& a, const std::vector<std::uint32_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // An array's room: minRoom, then doubled whenever size_ reaches a power of two.
  static constexpr std::uint32_t minRoom = 4;
  template <class It>
  void assign(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  std::uint32_t size_ = 0;
  std::uint32_t first_ = 0;            // of one run: its first cluster
  std::uint32_t* clusters_ = nullptr;  // of several runs: every cluster
};

inline constexpr std::size_t maxAlternatives = 4;

// Other chains a claim's facts allow: a pointer's room in each claim, as only contended files
// of small groups have any.
class Alternatives {
 public:
  using Chains = std::vector<std::vector<std::uint32_t>>;
  Alternatives() = default;
  Alternatives(std::initializer_list<std::vector<std::uint32_t>> chains)
      : chains_(chains.size() == 0 ? nullptr : std::make_unique<Chains>(chains)) {}
  Alternatives(const Alternatives& other) : chains_(other.chains_ ? std::make_unique<Chains>(*other.chains_) : nullptr) {}
  Alternatives(Alternatives&&) noexcept = default;
  Alternatives& operator=(const Alternatives& other) { return *this = Alternatives(other); }
  Alternatives& operator=(Alternatives&&) noexcept = default;
  ~Alternatives() = default;

  bool empty() const { return !chains_ || chains_->empty(); }
  std::size_t size() const { return chains_ ? chains_->size() : 0; }
  const std::vector<std::uint32_t>& front() const { return chains_->front(); }
  Chains::const_iterator begin() const { return chains_ ? chains_->cbegin() : Chains::const_iterator{}; }
  Chains::const_iterator end() const { return chains_ ? chains_->cend() : Chains::const_iterator{}; }
  void push_back(std::vector<std::uint32_t> chain) {
    if (!chains_) chains_ = std::make_unique<Chains>();
    chains_->push_back(std::move(chain));
  }
  void push_back(const ClusterChain& chain) { push_back(std::vector<std::uint32_t>(chain)); }

 private:
  std::unique_ptr<Chains> chains_;
};

struct Claim {
  ClaimVerdict verdict = ClaimVerdict::Impossible;
  ClusterChain chain;  // start cluster first; empty for a file of size 0
  Alternatives alternatives{};  // other chains the facts allow (at most 4)
};

inline constexpr std::int64_t staleClaimSeconds = 120;

// Seconds since 1980-01-01 of an entry's stored write date and time.
std::int64_t writeSeconds(std::uint16_t date, std::uint16_t time);

// The seconds (since 1980-01-01) in which an entry's data may have gone to disk; two entries whose
// spans overlap may have been written together.
struct WritingTime {
  std::int64_t from = 0, to = 0;
};
WritingTime writingTimeOf(const ClaimInput& in);

// The entries' facts read where they are kept (an array of them, or a member of larger records),
// so that the claims of a volume need no copy of them; with the known chains, by entry.
class ClaimInputs {
 public:
  template <class Range>
    requires std::convertible_to<const Range&, std::span<const ClaimInput>>
  ClaimInputs(const Range& entries, std::span<const KnownChain> known = {})  // NOLINT: a view
      : ClaimInputs(std::span<const ClaimInput>(entries), known) {}
  ClaimInputs(std::span<const ClaimInput> entries, std::span<const KnownChain> known = {})  // NOLINT: a view
      : first_(reinterpret_cast<const std::byte*>(entries.data())), count_(entries.size()), stride_(sizeof(ClaimInput)),
        known_(known) {}
  template <class Record>
  ClaimInputs(std::span<const Record> records, ClaimInput Record::*member, std::span<const KnownChain> known = {})
      : first_(records.empty() ? nullptr : reinterpret_cast<const std::byte*>(&(records.front().*member))),
        count_(records.size()), stride_(sizeof(Record)), known_(known) {}
  std::size_t size() const { return count_; }
  const ClaimInput& operator[](std::size_t i) const { return *reinterpret_cast<const ClaimInput*>(first_ + i * stride_); }
  std::span<const KnownChain> known() const { return known_; }

 private:
  const std::byte* first_;
  std::size_t count_, stride_;
  std::span<const KnownChain> known_;
};

// freeMap[c] != 0 when cluster c is free; its size is the number of clusters (0 and 1 are never
// data). clusterBytes 0 makes every entry Impossible. One claim per entry, in the entries' order.
std::vector<Claim> computeClaims(ClaimInputs entries, std::span<const std::uint8_t> freeMap, std::uint32_t clusterBytes);

// The same over a part of a volume of volumeClusters clusters: window[k + 2] is volume cluster
// low + k. The entries' clusters and the chains given back are the volume's; a start outside the
// volume, or a known chain's cluster outside the window, is taken as one outside the window.
std::vector<Claim> computeClaimsInWindow(ClaimInputs entries, std::span<const std::uint8_t> window, std::uint32_t low,
                                         std::uint32_t volumeClusters, std::uint32_t clusterBytes);

}  // namespace disk
