#pragma once
// A seeded day of desktop use on a volume laid out by the tests' builder: files written one to
// three at a time (clusters handed out in turns, one or a run of a few at a time), directories
// made, files deleted, trees removed as Windows removes them, freed clusters reused by later
// files. The records say where each file was and what it held.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/volume_builder.h"

namespace desktopday {

using namespace volumebuilder;

struct FileRecord {
  std::uint16_t directory = 0;  // the directory's first cluster, 0 for the root
  std::uint32_t slot = 0;
  std::string name;              // as stored: 8.3, blank-padded
  std::vector<std::uint16_t> chain;
  std::string content;
  bool isDirectory = false;
  bool deleted = false;         // marked E5h, or inside a tree removed as a whole
  std::uint16_t parentRecord = 0xFFFF;
  int writtenAt = 0, deletedAt = 1 << 30;  // the steps of the day
};

// A file's extension and bytes for a file of about `clusters` clusters of `clusterBytes`; the day
// fills files with random bytes when none is given.
using ContentSource = std::function<std::pair<std::string, std::string>(int clusters, std::uint32_t clusterBytes)>;

inline std::uint16_t dosDate(int minutes) { return static_cast<std::uint16_t>((44 << 9) | (3 << 5) | (1 + minutes / 1440)); }
inline std::uint16_t dosTime(int minutes, int seconds) {
  int m = minutes % 1440;
  return static_cast<std::uint16_t>((m / 60) << 11 | (m % 60) << 5 | (seconds / 2));
}

class Day {
 public:
  Day(VolumeBuilder& v, std::mt19937& random, ContentSource content = {})
      : v_(v), random_(random), content_(std::move(content)) {}

  void run(int steps) {
    for (step_ = 0; step_ < steps; ++step_) {
      minutes_ += pick(1, 30);
      int what = pick(0, 99);
      if (what < 45) writeBatch();
      else if (what < 53) makeDirectory();
      else if (what < 93) deleteFile();
      else removeTree();
    }
  }

  std::vector<FileRecord>& records() { return records_; }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::vector<std::uint16_t> liveDirectories() {
    std::vector<std::uint16_t> out{0};
    for (const FileRecord& r : records_)
      if (r.isDirectory && !r.deleted) out.push_back(r.chain[0]);
    return out;
  }

  std::uint32_t freeClusters() const {
    std::uint32_t n = 0;
    for (std::uint32_t c = 2; c < v_.clusterLimit(); ++c) n += v_.isFree(c);
    return n;
  }

  void writeBatch() {
    auto dirs = liveDirectories();
    std::uint16_t dir = dirs[pick(0, static_cast<int>(dirs.size()) - 1)];
    int count = pick(0, 99) < 40 ? 1 : pick(0, 99) < 60 ? 2 : 3;
    std::vector<NewFile> files;
    std::uint32_t clusters = 0;
    for (int i = 0; i < count; ++i) {
      int n = pick(0, 99) < 80 ? pick(1, 8) : pick(9, 40);
      std::size_t bytes = static_cast<std::size_t>(n) * v_.clusterBytes() - pick(0, static_cast<int>(v_.clusterBytes()) - 1);
      NewFile f;
      std::string extension = "DAT";
      if (content_) {
        std::tie(extension, f.content) = content_(n, v_.clusterBytes());
        n = static_cast<int>((f.content.size() + v_.clusterBytes() - 1) / v_.clusterBytes());
      } else {
        f.content.resize(bytes);
        for (char& ch : f.content) ch = static_cast<char>(random_());
      }
      f.name = "F" + std::to_string(next_++) + "." + extension;
      // A larger file of the batch finishes later.
      f.date = dosDate(minutes_);
      f.time = dosTime(minutes_, std::min(58, n * 2));
      clusters += static_cast<std::uint32_t>(n);
      files.push_back(std::move(f));
    }
    try {
      v_.freeSlots(dir, static_cast<std::uint32_t>(count));
    } catch (const std::exception&) {
      return;  // the directory is full
    }
    if (clusters + 8 > freeClusters()) return;
    // Most systems hand out one cluster at a time; some write in runs of a few.
    auto written = v_.writeTogether(dir, files, pick(0, 99) < 70 ? 1 : static_cast<std::uint32_t>(pick(2, 4)));
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileRecord r;
      r.directory = dir;
      r.slot = written[i].slot;
      r.name = storedName(files[i].name);
      r.chain = written[i].chain;
      r.content = std::move(files[i].content);
      r.parentRecord = recordOfDirectory(dir);
      r.writtenAt = step_;
      records_.push_back(std::move(r));
    }
  }

  std::uint16_t recordOfDirectory(std::uint16_t cluster) const {
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (records_[i].isDirectory && !records_[i].deleted && records_[i].chain[0] == cluster) return static_cast<std::uint16_t>(i);
    return 0xFFFF;
  }

  void makeDirectory() {
    auto dirs = liveDirectories();
    if (dirs.size() > 8 || freeClusters() < 16) return;
    std::uint16_t parent = dirs[pick(0, static_cast<int>(dirs.size()) - 1)];
    try {
      v_.freeSlots(parent, 1);
    } catch (const std::exception&) {
      return;
    }
    FileRecord r;
    r.directory = parent;
    r.slot = v_.freeSlots(parent, 1);
    r.name = storedName("D" + std::to_string(next_));
    r.chain = {v_.newDirectory(parent, "D" + std::to_string(next_++), "", dosDate(minutes_), dosTime(minutes_, 0))};
    r.isDirectory = true;
    r.parentRecord = recordOfDirectory(parent);
    r.writtenAt = step_;
    records_.push_back(std::move(r));
  }

  void deleteFile() {
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (!records_[i].isDirectory && !records_[i].deleted) live.push_back(i);
    if (live.empty()) return;
    FileRecord& r = records_[live[pick(0, static_cast<int>(live.size()) - 1)]];
    v_.deleteEntry(r.directory, r.slot);
    r.deleted = true;
    r.deletedAt = step_;
  }

  void removeTree() {
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (records_[i].isDirectory && !records_[i].deleted) live.push_back(i);
    if (live.empty()) return;
    std::size_t top = live[pick(0, static_cast<int>(live.size()) - 1)];
    v_.removeTree(records_[top].directory, records_[top].slot);
    // Everything below goes with it.
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < records_.size(); ++i) {
        FileRecord& r = records_[i];
        bool below = i == top || (r.parentRecord != 0xFFFF && records_[r.parentRecord].deleted);
        if (below && !r.deleted) {
          r.deleted = true;
          r.deletedAt = step_;
          changed = true;
        }
      }
    }
  }

  VolumeBuilder& v_;
  std::mt19937& random_;
  ContentSource content_;
  std::vector<FileRecord> records_;
  int minutes_ = 9 * 60;
  int next_ = 1;
  int step_ = 0;
};

}  // namespace desktopday
