#pragma once
// The volumes and the runs of the recovery tests: a FAT16 volume that other writers made (mtools
// with long names), with deleted files in folders, a deleted tree and an overwritten file; the
// program run as a user runs it; the screen's own ratings for comparison.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fat_tools.h"

namespace recovery {

std::string trambin();
fattools::ToolResult runTrambin(const std::vector<std::string>& args);

struct KnownFile {
  std::string path;     // as it was written, UTF-8 ("/DCIM/100CAM/Sommerfest am See.jpg")
  std::string content;
  std::time_t written;  // its modification time as the host file had it
};

struct Fixture {
  std::filesystem::path image;
  std::vector<KnownFile> deleted;  // restorable after the deletion
  std::string overwritten;         // the path of the file whose clusters a later one took
};

// Makes the volume in dir; a JPEG made by ImageMagick when `convert` is there, else patterned bytes.
Fixture makeFixture(const fattools::TempDir& dir);

// How TRAMBIN's screen rates the deleted entries of the drive: the count of each rating word.
std::map<std::string, int> screenCounts(const std::filesystem::path& image, char letter = 'C');

// The rating words of the JSON Lines, counted by a JSON parser (python3's).
std::map<std::string, int> jsonCounts(const std::string& lines);

std::string sha256(const std::filesystem::path& file);
std::string readText(const std::filesystem::path& file);
std::time_t modified(const std::filesystem::path& file);

}  // namespace recovery
