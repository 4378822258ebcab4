#pragma once
// One deleted (or live) entry of a RecoveryTree as a line: for people and scripts (tab-separated),
// as JSON (one object a line), and its stored time on the host.

#include <ctime>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disk/recovery_tree.h"

namespace trambin {

// "1993-02-17T10:30:00", the stored fields as they are.
std::string storedTime(std::uint16_t date, std::uint16_t time);
// The stored time as the host's local time (FAT keeps local time); 1980-01-01 when the fields
// make no date.
std::timespec hostTime(std::uint16_t date, std::uint16_t time);

std::string jsonString(std::string_view text);

// "D:/DCIM/IMG_0002.JPG\t?MG_0002.JPG\tfile\t26000\t1993-02-17T10:30:00\t1234\trestorable\tclaims"
std::string textLine(const disk::RecoveryTree& tree, std::size_t index, char drive);
// {"drive":"D","path":...,"short_name":...,"long_name":true,"kind":"file","size":...,
//  "written":...,"start_cluster":...,"rating":...,"chain":...,"clusters":N  plus extra fields}
// extra: already-formed ',"key":value' pairs, put before the closing brace.
std::string jsonLine(const disk::RecoveryTree& tree, std::size_t index, char drive, std::string_view extra = {});

// The entries that paths choose on one drive ("/DCIM", "/Einkaufsliste.txt"; letters in either
// case): every one when paths is empty, else those whose path is one of them or lies below one.
std::vector<bool> chosenEntries(const disk::RecoveryTree& tree, const std::vector<std::string>& paths);

}  // namespace trambin
