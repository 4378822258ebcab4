#pragma once
// TRAMBIN without its screen: the listing for scripts (--list), the copy-out (--recover-to) and
// the mounted folder (--mount). Each opens every drive read-only and writes nothing to it.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace trambin {

enum class RecoveryMode { None, List, RecoverTo, Mount };

struct RecoveryOptions {
  RecoveryMode mode = RecoveryMode::None;
  bool json = false;
  bool allRatings = false;   // --only all: fragmented files too
  bool live = false;         // live files too
  bool deletedOnly = false;  // --mount: only the deleted entries and the folders that lead to them
  std::string target;        // --recover-to DIR, --mount MOUNTPOINT
};

struct SplitCommandLine {
  RecoveryOptions options;
  std::vector<std::string> rest;  // everything else, in order, for the host options
  std::string error;              // a usage error; empty when the words are sound
};

// Takes this program's own options out of args (the words after the program name); "--" ends them.
SplitCommandLine splitRecoveryOptions(const std::vector<std::string>& args);

// Runs a mode other than None with the host words left (drive mappings, --current, the DRIVE
// and PATH words). Exit status: 0 done, 1 a drive or the target could not be read or written,
// 2 a usage error.
int runRecovery(const RecoveryOptions& options, const std::vector<std::string>& hostWords, std::ostream& out,
                std::ostream& err);

}  // namespace trambin
