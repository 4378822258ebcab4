#pragma once
// The claims of the open drive, worked out once from every deleted entry of the volume
// (disk/deleted_entries.h, claims/claims.h) and kept until the drive is closed or a write of the
// disk layer changes its table. The listing rates by them, the undelete writes their chains and
// the block reader follows them.
//
// A restore whose chain was a guess stays one: its clusters are live now, but the files it
// competed with are rated as if it had not been restored (its clusters free, its entry deleted
// and written after all others, as the one that could have reached furthest), and none of them
// rises to a promise that it did not have then, nor does a chain that passes over one of its
// clusters. Its chain therefore stays contested while it stands; undone, it counts no more.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "claims/claims.h"
#include "disk/content_choice.h"
#include "disk/deleted_entries.h"
#include "disk/directory_walk.h"

namespace disk {

struct VolumeClaims {
  bool worked = false;
  DeletedEntries gathered;
  std::vector<Claim> claims;  // one per gathered entry

  // The gathered entry at a directory chunk's sector and offset; -1 when none. hint: the entry
  // found for the place before it in the same chunk (a listing asks in that order), or -1.
  std::int64_t find(std::uint32_t chunkSector, std::uint32_t offset, std::int64_t hint = -1) const;
  // The claim whose chain starts at cluster (at most one: chains are disjoint); nullptr when none.
  const Claim* chainFrom(std::uint32_t cluster) const;
  std::int32_t startStateOf(std::int64_t index) const;
  // The content check that chose the chain starting at cluster; empty when none did.
  std::string_view decidedByContent(std::uint32_t cluster) const;

  // guesses: the chains of restores that were guesses, still standing (claims/guess_log.h); sources:
  // what the content checks read the volume through (disk/content_choice.h); none without;
  // refuted: chains whose bytes their file's format refuted (Drive::checkedChains), no promise.
  void build(DeletedEntries entries, const std::vector<std::vector<std::uint32_t>>& guesses = {},
             const ContentSources& sources = {}, const std::vector<std::vector<std::uint32_t>>& refuted = {});
  void forget() { *this = {}; }

 private:
  void keepGuessesContested(const std::vector<std::vector<std::uint32_t>>& guesses);
  // Sorted: (chunk sector and offset, entry) and (first cluster of a chain, entry).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byPlace_;
  std::vector<std::uint32_t> placeRank_;  // each entry's position in byPlace_
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byStart_;
  // The claims a content check chose, by claim, with the check: few, so not one for every claim.
  std::vector<std::pair<std::uint32_t, std::string_view>> decidedBy_;
};

}  // namespace disk
