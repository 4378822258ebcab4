#pragma once
// The restores whose chain was a guess (not Determined by the claims), kept for as long as the
// volume holds them: the claims go on treating those clusters as contested, so that a guess is
// never taken for the truth that rates its competitors. A guess stands while its chain is still
// linked as recorded; a restore undone frees it, and the guess stops counting.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace disk {

struct GuessLog {
  virtual ~GuessLog() = default;
  virtual void recordGuess(std::span<const std::uint32_t> chain) = 0;   // after a guessed restore
  virtual std::vector<std::vector<std::uint32_t>> guesses() = 0;        // still standing
};

// For the session only (and where nothing is journalled).
class MemoryGuessLog : public GuessLog {
 public:
  void recordGuess(std::span<const std::uint32_t> chain) override { chains_.emplace_back(chain.begin(), chain.end()); }
  std::vector<std::vector<std::uint32_t>> guesses() override { return chains_; }

 private:
  std::vector<std::vector<std::uint32_t>> chains_;
};

// The guesses of one restore as the note its undo journal keeps, so that they stand in later
// sessions too: "GUESSES1", the count of chains, then each chain's length and clusters (32-bit,
// little-endian). Any other note (an operation without guesses keeps none) decodes to nothing.
std::vector<std::uint8_t> encodeGuessNote(std::span<const std::vector<std::uint32_t>> chains);
std::optional<std::vector<std::vector<std::uint32_t>>> decodeGuessNote(std::span<const std::uint8_t> note);

}  // namespace disk
