#pragma once
// Fault injection "in turn": a first run of an operation records every transfer it makes on the
// drive (reads, writes, flushes, in order); then the operation is run again once per transfer,
// with exactly that one failing, or for a write also coming up short (half of it written).
// Creates, writes, closes and deletes of files on a FAT drive are made of these transfers, so
// failing each of them fails each file operation at each of its steps.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "journal/journal_files.h"

namespace faultplan {

struct Transfer {
  platform::TransferKind kind;
  std::uint64_t offset;
  std::size_t length;
};

enum class Fault { Fail, Short };

struct Injection {
  std::size_t index;  // which transfer of the run, from 0
  Fault fault;
};

// The hook of one run: records what passes, and fails the injected transfer.
class Injector {
 public:
  explicit Injector(std::optional<Injection> injection = {}) : injection_(injection) {}
  platform::TransferHook hook() {
    return [this](platform::TransferKind kind, std::uint64_t offset, std::size_t length) -> std::size_t {
      const std::size_t index = seen.size();
      seen.push_back({kind, offset, length});
      if (injection_ && injection_->index == index) {
        hit = true;
        if (injection_->fault == Fault::Short && length > 1) return length / 2;
        return 0;
      }
      return std::numeric_limits<std::size_t>::max();
    };
  }
  std::vector<Transfer> seen;
  bool hit = false;

 private:
  std::optional<Injection> injection_;
};

// Every injection for a run that made these transfers: each one failing, each write also short.
inline std::vector<Injection> everyInjection(const std::vector<Transfer>& transfers) {
  std::vector<Injection> all;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    all.push_back({i, Fault::Fail});
    if (transfers[i].kind == platform::TransferKind::Write && transfers[i].length > 1)
      all.push_back({i, Fault::Short});
  }
  return all;
}

// A row whose operation makes hundreds of transfers (a FAT32 table alone is hundreds of
// sectors) runs as shards, tests of their own that ctest runs side by side: shard k of n fails
// transfers k, k + n, k + 2n ... in turn. Together they fail every one.
struct Shard {
  std::size_t index = 0, count = 1;
  bool takes(std::size_t injection) const { return injection % count == index; }
};

// The case once per shard, its label numbered ("Fat32_3of8").
template <typename Case>
std::vector<Case> inShards(const Case& c, std::size_t count) {
  std::vector<Case> shards;
  for (std::size_t k = 0; k < count; ++k) {
    Case s = c;
    s.shard = {k, count};
    s.label += "_" + std::to_string(k + 1) + "of" + std::to_string(count);
    shards.push_back(std::move(s));
  }
  return shards;
}

// Where the journal's own steps appear among the transfers: a journal write as a Write at this
// offset, a sync or a removal as a Flush.
inline constexpr std::uint64_t journalMark = std::uint64_t{1} << 62;

// The injector's hook for the journal's files, so that one run numbers the volume's transfers
// and the journal's steps in the order they happen.
inline platform::JournalHook journalHook(Injector& injector) {
  return [hook = injector.hook()](platform::JournalStep step, const std::string&, std::size_t length) {
    if (step == platform::JournalStep::Write)
      return hook(platform::TransferKind::Write, journalMark, length) >= length;
    return hook(platform::TransferKind::Flush, journalMark, 0) != 0;
  };
}

inline std::string describe(const Injection& injection, const std::vector<Transfer>& transfers) {
  const Transfer& t = transfers.at(injection.index);
  const char* kind = t.kind == platform::TransferKind::Read    ? "read"
                     : t.kind == platform::TransferKind::Write ? "write"
                                                               : "flush";
  if (t.offset == journalMark) kind = t.kind == platform::TransferKind::Write ? "journal write" : "journal sync";
  return std::string(injection.fault == Fault::Short ? "short " : "failing ") + kind + " #" +
         std::to_string(injection.index) + " at byte " + std::to_string(t.offset) + " (" +
         std::to_string(t.length) + " bytes)";
}

}  // namespace faultplan
