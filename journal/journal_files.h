#pragma once
// The journal's own files: the few file operations the undo journals need, on the host's files
// (POSIX, with the fsyncs that make a journal durable) or in memory with a fault hook, so that a
// test can fail each of them in turn.
//
// Paths are plain strings, folder and name joined by '/'.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class JournalFiles {
 public:
  virtual ~JournalFiles() = default;
  // Creates the folder and its parents (owner only); false and a phrase on failure. The folder
  // and the two above it (the journal root and the suite's state folder) must belong to the user
  // and be writable by no one else: a journal holds old sector contents, and one planted by
  // someone else would be written onto the volume.
  virtual bool makeFolder(const std::string& folder, std::string& error) = 0;
  // The names of the files in the folder (none when it does not exist).
  virtual std::vector<std::string> list(const std::string& folder) = 0;
  // Makes path a new file of bytes, durably and all at once: written under a temporary name,
  // synced, renamed, the folder synced. A failure leaves no file of that name.
  virtual bool create(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string& error) = 0;
  // Overwrites bytes at offset of an existing file and syncs it.
  virtual bool patch(const std::string& path, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes, std::string& error) = 0;
  // The whole file, or nullopt when it cannot be read or is larger than limit bytes, or is not the
  // user's own file in a folder as makeFolder wants it.
  virtual std::optional<std::vector<std::uint8_t>> read(const std::string& path, std::size_t limit,
                                                        std::string& error) = 0;
  // The file's first bytes (fewer when it is shorter); empty when it cannot be read.
  virtual std::vector<std::uint8_t> readHead(const std::string& path, std::size_t bytes) = 0;
  // Removes the file and syncs the folder; false when it is still there.
  virtual bool remove(const std::string& path) = 0;
};

// The steps a journal file operation is made of, as the fault hook sees them.
enum class JournalStep { Write, Sync, Remove, Rename };

// Returns false to fail the step. A failed Write leaves nothing behind, a failed Sync fails the
// operation after its bytes were written (a create then leaves no file), a failed Remove keeps
// the file. On the host the failed call reports the errno the hook left (EIO when none).
using JournalHook = std::function<bool(JournalStep step, const std::string& path, std::size_t length)>;

// The host's files; a test may hand in a hook that sees (and may fail) each system call.
std::unique_ptr<JournalFiles> hostJournalFiles(JournalHook hook = {});

class MemoryJournalFiles : public JournalFiles {
 public:
  bool makeFolder(const std::string& folder, std::string& error) override;
  std::vector<std::string> list(const std::string& folder) override;
  bool create(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) override;
  bool patch(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             std::string& error) override;
  std::optional<std::vector<std::uint8_t>> read(const std::string& path, std::size_t limit,
                                                std::string& error) override;
  std::vector<std::uint8_t> readHead(const std::string& path, std::size_t bytes) override;
  bool remove(const std::string& path) override;

  void setHook(JournalHook hook) { hook_ = std::move(hook); }
  // Every file by path; a test may look and change.
  std::map<std::string, std::vector<std::uint8_t>> files;

 private:
  bool allowed(JournalStep step, const std::string& path, std::size_t length, std::string& error);
  JournalHook hook_;
};

}  // namespace platform
