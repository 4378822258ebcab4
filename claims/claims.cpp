#include "claims/claims.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <numeric>
#include <optional>

namespace disk {

// Seconds since 1980-01-01 of a stored date and time (days by the civil calendar).
std::int64_t writeSeconds(std::uint16_t date, std::uint16_t time) {
  std::int64_t y = 1980 + (date >> 9), m = (date >> 5) & 0x0F, d = date & 0x1F;
  m = std::clamp<std::int64_t>(m, 1, 12);
  y -= m <= 2;
  std::int64_t era = y / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

// When the entry's data may have gone to disk. With a creation time (kept to 10 ms), from it to
// the last write (stored to 2 s, rounded down); a creation after the last write means a copy that
// kept the write time of elsewhere, so its data went to disk from its creation on, for as long
// as the window. Without one, the window up to the last write.
WritingTime writingTimeOf(const ClaimInput& in) {
  const std::int64_t written = writeSeconds(in.date, in.time);
  if (in.createdDate == 0) return {written - staleClaimSeconds, written};
  const std::int64_t created = writeSeconds(in.createdDate, in.createdTime) + in.createdCentiseconds / 100;
  if (created <= written + 2) return {created, written + 2};
  return {created, created + staleClaimSeconds};
}

namespace {

constexpr int none = -1;

// The free clusters of a map as one bit each, with the count before every 64: the lowest free
// cluster from one on and how many lie above, at an eighth of a byte for each cluster.
class FreeClusters {
 public:
  FreeClusters(std::span<const std::uint8_t> freeMap, std::uint32_t limit)
      : limit_(limit), bits_((std::size_t{limit} + 63) / 64, 0), before_(bits_.size() + 1, 0) {
    for (std::uint32_t c = 2; c < limit; ++c)
      if (freeMap[c] != 0) bits_[c / 64] |= std::uint64_t{1} << (c % 64);
    for (std::size_t w = 0; w < bits_.size(); ++w) before_[w + 1] = before_[w] + static_cast<std::uint32_t>(std::popcount(bits_[w]));
  }
  // The lowest free cluster from c on; limit when none.
  std::uint32_t next(std::uint32_t c) const {
    if (c >= limit_) return limit_;
    std::size_t w = c / 64;
    if (const std::uint64_t here = bits_[w] & (~std::uint64_t{0} << (c % 64))) return at(w, here);
    // A few words on before searching the counts: most gaps between free clusters are short.
    for (const std::size_t near = std::min(bits_.size(), w + 9); ++w < near;)
      if (bits_[w] != 0) return at(w, bits_[w]);
    if (w >= bits_.size()) return limit_;
    const auto after = std::upper_bound(before_.begin() + static_cast<std::ptrdiff_t>(w), before_.end(), before_[w]);
    if (after == before_.end()) return limit_;
    const auto word = static_cast<std::size_t>(after - before_.begin()) - 1;
    return at(word, bits_[word]);
  }
  // How many free clusters lie from c on.
  std::uint64_t from(std::uint32_t c) const {
    if (c >= limit_) return 0;
    const std::uint64_t below = before_[c / 64] + std::popcount(bits_[c / 64] & ((std::uint64_t{1} << (c % 64)) - 1));
    return before_.back() - below;
  }

 private:
  static std::uint32_t at(std::size_t word, std::uint64_t bits) {
    return static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  std::uint32_t limit_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> before_;
};

// As std::sort orders them, in linear time where the second members come in order (as the walks
// give them): stable passes over each 11 bits of the first (a volume's walks want hundreds of
// thousands of clusters at once).
void sortPairs(std::vector<std::pair<std::uint32_t, int>>& pairs) {
  // Files written one after another walk apart, in order: nothing to sort.
  if (std::is_sorted(pairs.begin(), pairs.end())) return;
  std::uint32_t high = 0;
  bool inOrder = pairs.size() >= 1024;
  for (std::size_t k = 0; inOrder && k < pairs.size(); ++k) {
    high |= pairs[k].first;
    inOrder = k == 0 || pairs[k - 1].second <= pairs[k].second;
  }
  if (!inOrder) return std::sort(pairs.begin(), pairs.end());
  std::vector<std::pair<std::uint32_t, int>> other(pairs.size());
  for (int shift = 0; shift < 32 && (high >> shift) != 0; shift += 11) {
    std::array<std::size_t, 2049> at{};
    for (const auto& p : pairs) ++at[((p.first >> shift) & 2047) + 1];
    for (std::size_t k = 1; k < at.size(); ++k) at[k] += at[k - 1];
    for (const auto& p : pairs) other[at[(p.first >> shift) & 2047]++] = p;
    pairs.swap(other);
  }
}

std::vector<bool> knownOf(const ClaimInputs& entries) {
  std::vector<bool> known(entries.size(), false);
  for (const KnownChain& k : entries.known())
    if (k.entry < known.size() && !k.clusters.empty()) known[k.entry] = true;
  return known;
}

class Solver {
 public:
  // An entry with a known chain takes part as an empty one; startOf gives each start in the map's
  // numbers.
  template <class StartOf>
  Solver(ClaimInputs entries, std::span<const std::uint8_t> freeMap, std::uint32_t clusterBytes, StartOf startOf)
      : count_(entries.size()), entries_(entries), known_(knownOf(entries)), free_(freeMap),
        limit_(static_cast<std::uint32_t>(freeMap.size())),
        claims_(entries.size()), start_(entries.size()), need_(entries.size()),
        held_(freeMap.size(), none), startOwner_(freeMap.size(), none), freeClusters_(freeMap, limit_),
        budget_(64 * (std::uint64_t{limit_} + entries.size()) + 4096) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const ClaimInput& in = input(e);
      start_[e] = known_[e] ? 0 : startOf(in.startCluster);
      need_[e] = static_cast<std::uint32_t>(in.directory ? 1 : clusterBytes == 0 ? 0 : (std::uint64_t{in.size} + clusterBytes - 1) / clusterBytes);
    }
    if (clusterBytes == 0) return;
    // Start claims: of entries sharing a start the newest owns it (the others' data there is
    // overwritten); an entry without data claims nothing.
    for (std::size_t e = 0; e < count_; ++e) {
      std::uint32_t s = start_[e];
      if (need_[e] == 0) {
        if (s == 0 || isFree(s)) claims_[e].verdict = ClaimVerdict::Determined;
        continue;
      }
      if (!isFree(s)) continue;
      int& owner = startOwner_[s];
      if (owner == none || seconds(e) > seconds(owner)) owner = static_cast<int>(e);
    }
    for (std::uint32_t c = 2; c < limit_; ++c)
      if (startOwner_[c] != none) open_.push_back(startOwner_[c]);
    findFilesThatLivedBeside();
  }

  std::vector<Claim> solve() {
    for (std::size_t round = 0; round <= count_ && !open_.empty(); ++round)
      if (!determineUncontested()) break;
    shareOutInTurns();
    doubtDeterminedChains();
    return std::move(claims_);
  }

 private:
  // The times are worked out again where they are compared rather than held for every entry:
  // that is most of the room a volume of many entries would need.
  const ClaimInput& input(std::size_t e) const {
    static const ClaimInput empty{};
    return known_[e] ? empty : entries_[e];
  }
  std::int64_t seconds(std::size_t e) const { return writeSeconds(input(e).date, input(e).time); }
  WritingTime writing(std::size_t e) const { return writingTimeOf(input(e)); }

  bool isFree(std::uint32_t c) const { return c >= 2 && c < limit_ && free_[c] != 0; }
  std::uint32_t nextFree(std::uint32_t c) const { return freeClusters_.next(c); }  // limit_ when none
  std::uint64_t freeFrom(std::uint32_t c) const { return freeClusters_.from(c); }

  // f's start claim stands against e unless f was written before e began.
  bool claimStands(int f, int e) const { return writing(f).to >= writing(e).from; }

  // May cluster c go into e's chain?
  bool available(std::uint32_t c, int e) const {
    if (held_[c] != none) return false;
    const int owner = startOwner_[c];
    return owner == none || owner == e || (!claimStands(owner, e) && !livedBeside(owner, e));
  }

  // A newer file that took the start of an older one (both entries kept it) and needs more than
  // that file's span went on past it; the file written right after the older one, with it,
  // starting where that span ends, lived when the newer was written: the newer went round it.
  // (Had it been gone too, the newer one would have run on through its clusters.)
  void findFilesThatLivedBeside() {
    for (std::size_t g = 0; g < count_; ++g) {
      const std::uint32_t s = start_[g];
      if (need_[g] == 0 || !isFree(s)) continue;
      const int e = startOwner_[s];
      if (e == static_cast<int>(g) || claimStands(static_cast<int>(g), e) || need_[e] <= need_[g]) continue;
      if (!spend(need_[g])) break;
      std::uint32_t c = s;
      for (std::uint32_t k = 0; k < need_[g] && c < limit_; ++k) c = nextFree(c + 1);
      if (c >= limit_) continue;
      const int f = startOwner_[c];
      if (f == none || f == e || seconds(f) >= seconds(e)) continue;
      const WritingTime wf = writing(f), wg = writing(static_cast<int>(g));
      if (wf.from <= wg.to && wg.from <= wf.to) livedBeside_.emplace_back(f, e);
    }
    std::sort(livedBeside_.begin(), livedBeside_.end());
    livedBeside_.erase(std::unique(livedBeside_.begin(), livedBeside_.end()), livedBeside_.end());
  }
  bool livedBeside(int f, int e) const {
    return !livedBeside_.empty() && std::binary_search(livedBeside_.begin(), livedBeside_.end(), std::pair{f, e});
  }

  // The work of all walks together is bounded: a volume whose deleted entries would need more
  // (tens of thousands of entries contending over the whole volume) leaves the rest unsettled.
  bool spend(std::uint64_t steps = 1) {
    steps_ += steps;
    return steps_ <= budget_;
  }

  // e's chain by the rule, from its start upward over the available clusters; empty when the start
  // is held by another chain or the free clusters run out. overwritten: it passed over a cluster
  // that the chain of a file written well after it holds, which most likely reused it.
  struct Walk {
    std::vector<std::uint32_t> chain;
    bool overwritten = false;
  };
  Walk walk(int e) {
    std::uint32_t c = start_[e];
    if ((held_[c] != none && held_[c] != e) || freeFrom(c) < need_[e]) return {};
    Walk w{{c}};
    while (w.chain.size() < need_[e]) {
      if (!spend()) return {};
      c = nextFree(c + 1);
      if (c >= limit_) return {};
      if (available(c, e)) {
        w.chain.push_back(c);
      } else if (held_[c] != none && !claimStands(e, held_[c])) {
        w.overwritten = true;
      }
    }
    return w;
  }

  void hold(int e, std::vector<std::uint32_t> chain, ClaimVerdict verdict) {
    for (std::uint32_t c : chain) held_[c] = e;
    claims_[e] = {verdict, std::move(chain), {}};
  }

  // One repetition: every open entry's walk; those that no other open entry written at about the
  // same time (or later) contends with become Determined. False when none did.
  bool determineUncontested() {
    // A repetition's own bookkeeping (sorting, the tree of maxima) counts too.
    if (!spend(std::uint64_t{open_.size()} * 32)) return false;
    // All walks in one array: walk i is clusters [walkAt[i], walkAt[i + 1]).
    std::vector<std::uint32_t> walked;
    std::vector<std::size_t> walkAt{0};
    walkAt.reserve(open_.size() + 1);
    auto walkOf = [&](std::size_t i) {
      return std::span<const std::uint32_t>(walked.data() + walkAt[i], walkAt[i + 1] - walkAt[i]);
    };
    std::vector<int> still;
    std::vector<bool> contested(open_.size(), false);
    for (std::size_t i = 0; i < open_.size(); ++i) {
      Walk w = walk(open_[i]);
      walked.insert(walked.end(), w.chain.begin(), w.chain.end());
      walkAt.push_back(walked.size());
      contested[i] = w.overwritten;
      if (!w.chain.empty()) still.push_back(static_cast<int>(i));
    }
    // Entries whose walk failed are Impossible (already the default) and leave.
    // Two walks wanting one cluster.
    std::vector<std::pair<std::uint32_t, int>> wanted;
    wanted.reserve(walked.size());
    for (int i : still)
      for (std::uint32_t c : walkOf(static_cast<std::size_t>(i))) wanted.emplace_back(c, i);
    sortPairs(wanted);
    for (std::size_t a = 0; a < wanted.size();) {
      std::size_t b = a;
      while (b < wanted.size() && wanted[b].first == wanted[a].first) ++b;
      if (b - a > 1) {
        // The latest and the second latest end of writing in the group: every other member faces
        // the latest.
        auto endOf = [&](std::size_t x) { return writing(open_[wanted[x].second]).to; };
        std::size_t latest = a;
        std::int64_t second = INT64_MIN;
        for (std::size_t x = a + 1; x < b; ++x) {
          if (endOf(x) > endOf(latest)) {
            second = endOf(latest);
            latest = x;
          } else {
            second = std::max(second, endOf(x));
          }
        }
        for (std::size_t x = a; x < b; ++x) {
          std::int64_t other = x == latest ? second : endOf(latest);
          if (other >= writing(open_[wanted[x].second]).from) contested[wanted[x].second] = true;
        }
      }
      a = b;
    }
    // Another open entry starting inside the span of a walk (open_ is sorted by start): the latest
    // end of writing of those starting in it, by a tree of maxima (leaves at n + i), which keeps
    // to two values an entry where a table of all runs of 2^k would need one for each k.
    const std::size_t n = open_.size();
    std::vector<std::int64_t> newest(2 * n, INT64_MIN);
    for (int i : still) newest[n + static_cast<std::size_t>(i)] = writing(open_[i]).to;
    for (std::size_t k = n; k-- > 1;) newest[k] = std::max(newest[2 * k], newest[2 * k + 1]);
    auto newestIn = [&](std::size_t from, std::size_t to) {
      std::int64_t m = INT64_MIN;
      for (from += n, to += n; from < to; from /= 2, to /= 2) {
        if (from & 1) m = std::max(m, newest[from++]);
        if (to & 1) m = std::max(m, newest[--to]);
      }
      return m;
    };
    auto startsBelow = [&](std::uint32_t cluster) {
      return static_cast<std::size_t>(std::lower_bound(open_.begin(), open_.end(), cluster, [&](int e, std::uint32_t c) {
                                        return start_[e] < c;
                                      }) - open_.begin());
    };
    for (int i : still) {
      std::size_t from = static_cast<std::size_t>(i) + 1, to = startsBelow(walkOf(static_cast<std::size_t>(i)).back());
      if (from >= to) continue;
      std::int64_t t = newestIn(from, to);
      if (t != INT64_MIN && t >= writing(open_[i]).from) contested[i] = true;
    }
    // A newer file that went round one that lived beside it contends with it.
    for (const auto& [f, e] : livedBeside_) {
      const auto i = static_cast<std::size_t>(
          std::find(open_.begin() + static_cast<std::ptrdiff_t>(startsBelow(start_[e])), open_.end(), e) - open_.begin());
      if (i < open_.size() && walkAt[i] != walkAt[i + 1] && start_[f] > walkOf(i).front() && start_[f] < walkOf(i).back())
        contested[i] = true;
    }
    std::vector<int> next;
    bool progress = false;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (walkAt[i] == walkAt[i + 1]) {
        progress = true;
      } else if (!contested[i]) {
        const std::span<const std::uint32_t> chain = walkOf(i);
        hold(open_[i], {chain.begin(), chain.end()}, ClaimVerdict::Determined);
        progress = true;
      } else {
        next.push_back(open_[i]);
      }
    }
    open_ = std::move(next);
    return progress;
  }

  // The entries left are shared out by the files written together (their writing times overlap,
  // one with the next), the newest such files first: a system hands out turns only among the
  // files it is writing, and an older file's claim gives way to a newer one's, as a stale start
  // claim does. Files that lived beside a newer one take theirs before it, each alone.
  void shareOutInTurns() {
    std::vector<int> byTime;
    for (const auto& [f, e] : livedBeside_)
      if (claims_[f].verdict != ClaimVerdict::Determined && claims_[f].chain.empty()) shareOutTogether({f});
    for (int e : open_)
      if (claims_[e].chain.empty()) byTime.push_back(e);
    std::stable_sort(byTime.begin(), byTime.end(), [&](int a, int b) { return writing(a).to > writing(b).to; });
    for (std::size_t a = 0; a < byTime.size();) {
      std::size_t b = a + 1;
      for (std::int64_t from = writing(byTime[a]).from; b < byTime.size() && writing(byTime[b]).to >= from; ++b)
        from = std::min(from, writing(byTime[b]).from);
      std::vector<int> group(byTime.begin() + static_cast<std::ptrdiff_t>(a), byTime.begin() + static_cast<std::ptrdiff_t>(b));
      std::sort(group.begin(), group.end(), [&](int x, int y) { return start_[x] < start_[y]; });
      shareOutTogether(group);
      a = b;
    }
  }

  // Files written together: each takes its start, then in turns (in the order of the starts) the
  // lowest available cluster above its last one. One that the free clusters cannot hold then gets
  // none, and the others share out again without it: the clusters it took on the way were never
  // its own to keep from them.
  void shareOutTogether(const std::vector<int>& written) {
    std::vector<int> taking;
    for (int e : written)
      if (held_[start_[e]] == none) taking.push_back(e);
    std::vector<std::vector<std::uint32_t>> chains;
    for (std::size_t round = 0; round <= count_; ++round) {
      chains.assign(taking.size(), {});
      for (std::size_t i = 0; i < taking.size(); ++i) {
        const std::uint32_t s = start_[taking[i]];
        held_[s] = taking[i];
        chains[i].push_back(s);
      }
      std::vector<bool> done(taking.size(), false);
      for (bool any = true; any;) {
        any = false;
        for (std::size_t i = 0; i < taking.size(); ++i) {
          const int e = taking[i];
          if (done[i] || chains[i].size() >= need_[e]) continue;
          std::uint32_t c = nextFree(chains[i].back() + 1);
          while (c < limit_ && !available(c, e) && spend()) c = nextFree(c + 1);
          if (c >= limit_ || steps_ > budget_) {
            done[i] = true;
            continue;
          }
          held_[c] = e;
          chains[i].push_back(c);
          any = true;
        }
      }
      std::vector<int> whole;
      for (std::size_t i = 0; i < taking.size(); ++i)
        if (chains[i].size() >= need_[taking[i]]) whole.push_back(taking[i]);
      if (whole.size() == taking.size() || steps_ > budget_) break;
      for (const std::vector<std::uint32_t>& chain : chains)
        for (std::uint32_t c : chain) held_[c] = none;
      taking = std::move(whole);
    }
    for (std::size_t i = 0; i < taking.size(); ++i) {
      if (chains[i].size() < need_[taking[i]]) {
        for (std::uint32_t c : chains[i]) held_[c] = none;
        continue;
      }
      claims_[taking[i]] = {ClaimVerdict::Ambiguous, std::move(chains[i]), {}};
    }
    chooseTogether(written);
  }

  static std::size_t fragmentsOf(const std::vector<std::uint32_t>& chain) {
    std::size_t n = chain.empty() ? 0 : 1;
    for (std::size_t k = 1; k < chain.size(); ++k) n += chain[k] != chain[k - 1] + 1;
    return n;
  }

  // The files shared out in turns that reach into one another's clusters are one group, and
  // each group's chains are chosen as one assignment. A system writing files together hands out
  // clusters in turns of one, or in runs of a few; the starts show which: files whose starts lie
  // the same r free clusters apart took runs of r. The other assignments the facts allow (the
  // turns of one, and each order in which the files may have been written one after another,
  // each from its start over the clusters left to it) are kept as alternatives, those with the
  // fewest fragments first. Groups of more than maxGroup files keep the turns of one.
  static constexpr std::size_t maxGroup = 5;
  void chooseTogether(const std::vector<int>& written) {
    std::vector<int> shared;
    for (int e : written)
      if (claims_[e].verdict == ClaimVerdict::Ambiguous && !claims_[e].chain.empty()) shared.push_back(e);
    for (std::size_t a = 0; a < shared.size();) {
      std::size_t b = a + 1;
      std::uint32_t reach = claims_[shared[a]].chain.back();
      while (b < shared.size() && start_[shared[b]] <= reach)
        reach = std::max(reach, claims_[shared[b++]].chain.back());
      if (b - a > 1 && b - a <= maxGroup)
        chooseInGroup({shared.begin() + static_cast<std::ptrdiff_t>(a), shared.begin() + static_cast<std::ptrdiff_t>(b)});
      a = b;
    }
  }

  using Assignment = std::vector<ClusterChain>;

  static std::size_t fragmentsOf(const Assignment& as) {
    std::size_t n = 0;
    for (const auto& chain : as)
      for (std::size_t k = 0; k < chain.size(); ++k) n += k == 0 || chain[k] != chain[k - 1] + 1;
    return n;
  }

  // The group's files, in the order given, each taking its start and then up to run clusters a
  // turn (run 0: all it needs at once, one file after another) over the clusters left to it.
  // Nothing when one of them cannot be whole. The group's clusters must be free of holds.
  std::optional<Assignment> assign(const std::vector<int>& group, const std::vector<std::size_t>& order, std::uint64_t run) {
    Assignment as(group.size());
    bool whole = true;
    for (std::size_t k : order) {
      const std::uint32_t s = start_[group[k]];
      if (held_[s] != none) whole = false;
      else as[k].push_back(s), held_[s] = group[k];
    }
    for (bool any = whole; any;) {
      any = false;
      for (std::size_t k : order) {
        const int e = group[k];
        for (std::uint64_t took = as[k].size() == 1 ? 1 : 0; as[k].size() < need_[e] && (run == 0 || took < run); ++took) {
          std::uint32_t c = nextFree(as[k].back() + 1);
          while (c < limit_ && !available(c, e) && spend()) c = nextFree(c + 1);
          if (c >= limit_ || !spend()) {
            whole = false;
            break;
          }
          as[k].push_back(c);
          held_[c] = e;
          any = true;
        }
        if (!whole) break;
      }
      if (!whole) break;
    }
    for (const auto& chain : as)
      for (std::uint32_t c : chain) held_[c] = none;
    if (!whole) return std::nullopt;
    return as;
  }

  void chooseInGroup(const std::vector<int>& group) {
    Assignment turns;
    for (int e : group) turns.push_back(claims_[e].chain);
    for (const auto& chain : turns)
      for (std::uint32_t c : chain) held_[c] = none;
    std::vector<std::size_t> order(group.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The run the starts show: the same gap between each start and the next, more than one,
    // counted in the clusters left to them (a live file's, or another deleted one's chain,
    // between them was handed out in its own turn). A gap wider than the file is no run.
    auto gapAfter = [&](std::size_t k) {
      std::uint64_t gap = 0;
      for (std::uint32_t c = nextFree(start_[group[k]]); c < start_[group[k + 1]] && gap <= need_[group[k]] && spend();
           c = nextFree(c + 1))
        gap += held_[c] == none;
      return gap;
    };
    const std::uint64_t gap = gapAfter(0);
    bool runs = gap > 1;
    for (std::size_t k = 0; runs && k + 1 < group.size(); ++k) runs = gapAfter(k) == gap && need_[group[k]] >= gap;
    Assignment chosen = turns;
    if (runs)
      if (auto inRuns = assign(group, order, gap)) chosen = std::move(*inRuns);
    std::vector<Assignment> others{turns};
    do {
      if (auto as = assign(group, order, 0)) others.push_back(std::move(*as));
    } while (steps_ <= budget_ && std::next_permutation(order.begin(), order.end()));
    std::stable_sort(others.begin(), others.end(), [](const Assignment& x, const Assignment& y) { return fragmentsOf(x) < fragmentsOf(y); });
    for (std::size_t k = 0; k < group.size(); ++k) {
      Claim& claim = claims_[group[k]];
      claim.chain = chosen[k];
      for (std::uint32_t c : claim.chain) held_[c] = group[k];
      for (const Assignment& as : others)
        if (as[k] != claim.chain && claim.alternatives.size() < maxAlternatives &&
            std::find(claim.alternatives.begin(), claim.alternatives.end(), as[k]) == claim.alternatives.end())
          claim.alternatives.push_back(as[k]);
    }
  }

  // The clusters that the walks of the files left unsettled reach at least, with the newest
  // write time of each group: their walks over the free clusters upward, from their starts to as
  // many as they need. Such files whose walks overlap may have been written together and
  // interleave, so together they reach at least as far as the free clusters from the lowest start
  // hold all they need; a walk that runs off the volume's end goes on from its start, as
  // allocators that hand out the next free cluster do. Of entries sharing a start only the newest
  // counts (the start was free when it was written).
  struct Reach {
    std::uint32_t from, to;
    std::int64_t newest;
  };
  std::vector<Reach> reachesOfUnsettledWalks() const {
    // Counted first and sorted in place (the entry breaks ties, as the order gathered would): a
    // vector grown by doubling, or a merge sort's buffer, would hold it twice at once.
    struct Start {
      std::int64_t seconds;
      std::uint32_t start, entry, need;  // a need is at most the size, 32 bits
      bool settled;
    };
    auto counts = [&](std::size_t e) { return need_[e] > 0 && isFree(start_[e]); };
    std::vector<Start> starts;
    std::size_t counted = 0;
    for (std::size_t e = 0; e < count_; ++e) counted += counts(e);
    starts.reserve(counted);
    for (std::size_t e = 0; e < count_; ++e)
      if (counts(e))
        starts.push_back({seconds(e), start_[e], static_cast<std::uint32_t>(e),
                          static_cast<std::uint32_t>(need_[e]), claims_[e].verdict == ClaimVerdict::Determined});
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
      return a.start != b.start ? a.start < b.start : a.seconds != b.seconds ? a.seconds > b.seconds : a.entry < b.entry;
    });
    starts.erase(std::unique(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.start == b.start; }),
                  starts.end());
    std::erase_if(starts, [](const Start& s) { return s.settled; });
    const std::uint64_t totalFree = freeFrom(0);
    auto freeBelow = [&](std::uint32_t c) { return totalFree - freeFrom(c); };
    // The cluster at which the free clusters counted from the volume's start reach count (1 on).
    auto reaching = [&](std::uint64_t count) {
      std::uint32_t low = 0, high = limit_ - 1;
      while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        if (freeBelow(mid + 1) >= count) high = mid;
        else low = mid + 1;
      }
      return low;
    };
    std::vector<Reach> reaches;
    for (std::size_t k = 0; k < starts.size();) {
      const std::uint32_t from = starts[k].start;
      std::uint64_t wanted = freeBelow(from);
      std::uint32_t to = from;
      std::int64_t newest = INT64_MIN;
      for (bool first = true; k < starts.size() && (first || starts[k].start <= to); ++k, first = false) {
        wanted += starts[k].need;
        newest = std::max(newest, starts[k].seconds);
        to = wanted <= totalFree ? reaching(wanted) : limit_ - 1;
      }
      reaches.push_back({from, to, newest});
      if (wanted > totalFree) reaches.push_back({2, reaching(std::min(wanted - totalFree, totalFree)), newest});
    }
    return reaches;
  }

  // e's walk had every older file lived when it was written: from its start over the free clusters
  // upward, passing over those that an older file's chain holds or start claims, going on from
  // the volume's start at its end. One reach, or two when it went round; the whole volume when
  // it cannot be told within the budget.
  std::vector<Reach> reachPassingOverOlder(int e) {
    auto olderHolds = [&](std::uint32_t c) {
      const int h = held_[c], o = startOwner_[c];
      return (h != none && seconds(h) < seconds(e)) || (o != none && seconds(o) < seconds(e));
    };
    const std::uint32_t start = start_[e];
    std::uint32_t c = start;
    bool wrapped = false;
    for (std::uint64_t got = 1; got < need_[e];) {
      if (!spend()) return {{2, limit_ - 1, seconds(e)}};
      c = nextFree(c + 1);
      if (c >= limit_ || (wrapped && c >= start)) {
        if (wrapped) return {{2, limit_ - 1, seconds(e)}};
        wrapped = true;
        c = 1;
        continue;
      }
      got += !olderHolds(c);
    }
    if (!wrapped) return {{start, c, seconds(e)}};
    return {{start, limit_ - 1, seconds(e)}, {2, c, seconds(e)}};
  }

  // Whether e's chain took the start of an older file, whose claim gave way to it.
  bool tookAnOlderStart(int e) const {
    const ClusterChain& chain = claims_[e].chain;
    return std::any_of(chain.begin() + 1, chain.end(), [&](std::uint32_t c) {
      const int o = startOwner_[c];
      return o != none && seconds(o) < seconds(e);
    });
  }

  // Prefix maxima by start of the clusters that the reaches added reach (a Fenwick tree over the
  // reaches' own starts, sorted: its size is theirs, not the volume's).
  class ReachFromStarts {
   public:
    explicit ReachFromStarts(const std::vector<std::uint32_t>& starts) : starts_(starts), tree_(starts.size() + 1, -1) {}
    void add(const Reach& r) {
      const auto at = std::lower_bound(starts_.begin(), starts_.end(), r.from) - starts_.begin();
      for (std::size_t k = static_cast<std::size_t>(at) + 1; k < tree_.size(); k += k & (~k + 1))
        tree_[k] = std::max<std::int64_t>(tree_[k], r.to);
    }
    // The furthest that a reach starting at or below cluster c reaches; -1 when none.
    std::int64_t upTo(std::uint32_t c) const {
      std::int64_t m = -1;
      for (auto k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), c) - starts_.begin()); k > 0;
           k -= k & (~k + 1))
        m = std::max(m, tree_[k]);
      return m;
    }

   private:
    const std::vector<std::uint32_t>& starts_;
    std::vector<std::int64_t> tree_;
  };

  // A determined chain is not one to promise where the walks of deleted files not settled reach
  // into it. Of any age: a newer file may have reused the clusters, and an older one that reaches
  // the chain's start (which was free when the chain was written, so not theirs) while it lived
  // went on above it, where the chain passed over its clusters (when it was deleted cannot be
  // told). A chain of its start alone is its own against files not written after it. Such chains
  // become Ambiguous, still the likeliest ones.
  //
  // A chain that older files reach and that took the start of one of them may have been written
  // while that file lived, and then went on above, over clusters that its walk leaves to others:
  // its walk passing over the clusters of older files reaches as a newer file's does. Repeated
  // until no such chain is added (each is added once).
  void doubtDeterminedChains() {
    if (limit_ < 3) return;
    std::vector<int> chains;
    for (std::size_t e = 0; e < count_; ++e)
      if (claims_[e].verdict == ClaimVerdict::Determined && !claims_[e].chain.empty()) chains.push_back(static_cast<int>(e));
    std::vector<Reach> reaches = reachesOfUnsettledWalks();
    if (chains.empty() || reaches.empty()) return;
    // Newest first on both sides: the reaches of files written after a chain's are taken in as it
    // is reached; oldest first for those written before it.
    std::sort(chains.begin(), chains.end(), [&](int a, int b) { return seconds(a) > seconds(b); });
    std::vector<bool> doubted(count_, false), wentOn(count_, false);
    for (std::size_t round = 0; round <= count_; ++round) {
      // Out of budget, what the reaches added last would doubt cannot be told: all of them.
      if (round > 0 && !spend(limit_ + std::uint64_t{chains.size() + reaches.size()} * 32)) {
        std::fill(doubted.begin(), doubted.end(), true);
        break;
      }
      std::sort(reaches.begin(), reaches.end(), [](const Reach& a, const Reach& b) { return a.newest > b.newest; });
      std::vector<std::uint32_t> starts;
      for (const Reach& r : reaches) starts.push_back(r.from);
      std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      ReachFromStarts all(starts), newer(starts), older(starts);
      for (const Reach& r : reaches) all.add(r);
      std::size_t next = 0;
      for (int e : chains) {
        while (next < reaches.size() && reaches[next].newest > seconds(e)) newer.add(reaches[next++]);
        const ClusterChain& chain = claims_[e].chain;
        if (newer.upTo(chain.back()) >= chain.front() || (chain.size() > 1 && all.upTo(chain.back()) >= chain.front())) doubted[e] = true;
      }
      std::vector<int> goneOn;
      std::size_t firstOlder = reaches.size();
      for (auto e = chains.rbegin(); e != chains.rend(); ++e) {
        while (firstOlder > 0 && reaches[firstOlder - 1].newest < seconds(*e)) older.add(reaches[--firstOlder]);
        const ClusterChain& chain = claims_[*e].chain;
        if (!wentOn[*e] && chain.size() > 1 && older.upTo(chain.back()) >= chain.front() && tookAnOlderStart(*e)) goneOn.push_back(*e);
      }
      if (goneOn.empty()) break;
      for (int e : goneOn) {
        wentOn[e] = true;
        for (const Reach& r : reachPassingOverOlder(e)) reaches.push_back(r);
      }
    }
    for (int e : chains)
      if (doubted[e]) claims_[e].verdict = ClaimVerdict::Ambiguous;
  }

  std::size_t count_;
  ClaimInputs entries_;
  std::vector<bool> known_;               // whether each entry has a known chain
  std::span<const std::uint8_t> free_;
  std::uint32_t limit_;
  std::vector<Claim> claims_;
  std::vector<std::uint32_t> start_;      // each entry's start cluster
  std::vector<std::uint32_t> need_;
  std::vector<int> held_;                 // the entry whose chain holds each cluster
  std::vector<int> startOwner_;           // the entry whose start claims each cluster
  FreeClusters freeClusters_;            // the free clusters, for the walks
  std::uint64_t budget_;
  std::uint64_t steps_ = 0;
  std::vector<int> open_;                 // entries not yet settled, by start cluster
  std::vector<std::pair<int, int>> livedBeside_;  // (older, newer): the older lived when the newer was written
};

}  // namespace

namespace {

// Known chains are held before any walk: for the others their clusters are taken, and the
// entries themselves take part as empty ones. inWindow gives a cluster in the map's numbers
// (0 when outside it); the known chains are given back as they came.
template <class StartOf, class InWindow>
std::vector<Claim> claimsOver(ClaimInputs entries, std::span<const std::uint8_t> freeMap, std::uint32_t clusterBytes,
                              StartOf startOf, InWindow inWindow) {
  const std::vector<bool> known = knownOf(entries);
  if (std::find(known.begin(), known.end(), true) == known.end()) return Solver(entries, freeMap, clusterBytes, startOf).solve();
  std::vector<std::uint8_t> free(freeMap.begin(), freeMap.end());
  std::vector<bool> held(entries.size(), false);
  for (const KnownChain& k : entries.known()) {
    const std::vector<std::uint32_t>& chain = k.clusters;
    if (k.entry >= entries.size() || chain.empty()) continue;
    if (!std::all_of(chain.begin(), chain.end(), [&](std::uint32_t c) {
          const std::uint32_t w = inWindow(c);
          return w >= 2 && w < free.size() && free[w];
        }))
      continue;
    for (std::uint32_t c : chain) free[inWindow(c)] = 0;
    held[k.entry] = true;
  }
  std::vector<Claim> claims = Solver(entries, free, clusterBytes, startOf).solve();
  for (const KnownChain& k : entries.known())
    if (k.entry < entries.size() && !k.clusters.empty())
      claims[k.entry] = held[k.entry] ? Claim{ClaimVerdict::Determined, k.clusters} : Claim{};
  return claims;
}

}  // namespace

std::vector<Claim> computeClaims(ClaimInputs entries, std::span<const std::uint8_t> freeMap, std::uint32_t clusterBytes) {
  auto same = [](std::uint32_t c) { return c; };
  return claimsOver(entries, freeMap, clusterBytes, same, same);
}

std::vector<Claim> computeClaimsInWindow(ClaimInputs entries, std::span<const std::uint8_t> window, std::uint32_t low,
                                         std::uint32_t volumeClusters, std::uint32_t clusterBytes) {
  const auto size = static_cast<std::uint32_t>(window.size());
  const std::uint32_t end = size + low - 2;
  auto startOf = [&](std::uint32_t s) { return s >= 2 && s < volumeClusters ? s - low + 2 : size; };
  auto inWindow = [&](std::uint32_t c) { return c >= low && c < end ? c - low + 2 : 0; };
  std::vector<Claim> out = claimsOver(entries, window, clusterBytes, startOf, inWindow);
  const std::vector<bool> known = knownOf(entries);
  for (std::size_t e = 0; e < out.size(); ++e)
    if (!known[e]) out[e].chain.shift(low - 2);
  return out;
}

}  // namespace disk
