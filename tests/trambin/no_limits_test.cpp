// TRAMBIN on volumes larger than any fixed list: every directory reachable with F2, every entry
// by paging, long paths shown by their end, and what a bound leaves out said on the screen.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"
#include "tests/support/volume_builder.h"
#include "trambin/directory_lists.h"

namespace {

using namespace trambintest;
using namespace volumebuilder;
namespace keys = platform::keys;

std::string number(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
}

std::filesystem::path write(const fattools::TempDir& dir, VolumeBuilder& v) {
  auto image = dir / "a.img";
  std::ofstream out(image, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.bytes().data()), static_cast<std::streamsize>(v.bytes().size()));
  return image;
}

std::unique_ptr<Session> session(const std::filesystem::path& image) {
  SessionOptions options;
  options.drives = {drive('A', image)};
  return std::make_unique<Session>(options);
}

std::string titleOf(const ScreenShot& shot) {
  const std::string row = shot.text(2, 2, 79);
  const auto at = row.find("Verzeichnis: ");
  if (at == std::string::npos) return {};
  const auto end = row.find_last_not_of(' ');
  return row.substr(at + 13, end - at - 12);
}

// 20 directories of 14 each and BIG, which holds 2,000 deleted files in a 32-cluster chain.
class ManyEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    VolumeBuilder v(Layout::fat16(40000, 4));
    for (int d = 0; d < 20; ++d) {
      const std::uint16_t top = v.newDirectory(0, "D" + number(d, 2));
      for (int s = 0; s < 14; ++s) v.newDirectory(top, "S" + number(s, 2));
    }
    const std::uint16_t big = v.newDirectory(0, "BIG");
    std::vector<std::uint16_t> chain{big};
    for (int k = 1; k < 32; ++k) chain.push_back(static_cast<std::uint16_t>(v.firstFree(chain.back() + 1u)));
    for (std::size_t k = 0; k + 1 < chain.size(); ++k) v.setFat(chain[k], chain[k + 1]);
    v.setFat(chain.back(), 0xFFFF);
    for (int f = 1; f <= files; ++f)
      v.entry(big, static_cast<std::uint32_t>(1 + f),
              deleted(file("F" + number(f, 4) + ".TXT", static_cast<std::uint16_t>(6000 + f), 100)));
    image = write(dir, v);
    if (fattools::available("fsck.fat")) {
      const auto check = fattools::fsckCheck(image);
      ASSERT_TRUE(check.ok()) << check.output;  // a volume the FAT tools take as sound
    }
  }

  static constexpr int files = 2000;
  static constexpr int directories = 1 + 20 + 20 * 14 + 1;
  fattools::TempDir dir;
  std::filesystem::path image;
};

TEST_F(ManyEntries, EveryDirectoryIsReachedWithF2) {
  auto s = session(image);
  s->run(repeat(keys::F(2), directories));
  EXPECT_EQ(s->program->directoryTree.count, directories);
  EXPECT_EQ(s->program->currentDirectoryIndex, directories);
  // Each key's screen shows the directory the key left: every title once, in sorted order.
  std::vector<std::string> titles;
  for (const ScreenShot& shot : s->shots)
    if (titles.empty() || titleOf(shot) != titles.back()) titles.push_back(titleOf(shot));
  ASSERT_EQ(titles.size(), std::size_t{directories});
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), titles.size());
  EXPECT_EQ(titles[0], "A:");
  EXPECT_EQ(titles[1], "A:\\BIG");
  EXPECT_EQ(titles[3], "A:\\D00\\S00");
  EXPECT_EQ(titles.back(), "A:\\D19\\S13");
  EXPECT_EQ(s->text(2, 2, 79).find("nicht gezeigt"), std::string::npos);
}

TEST_F(ManyEntries, EveryEntryOfALongDirectoryIsReachedByPaging) {
  auto s = session(image);
  std::vector<platform::BiosKey> script{keys::F(2)};
  const int pages = (files - 19 + 14) / 15;
  for (const auto& key : repeat(keys::PgDn, pages + 1)) script.push_back(key);
  s->run(script);
  EXPECT_EQ(s->program->entryList.count, files);
  EXPECT_EQ(s->program->topEntry, files - 18);
  EXPECT_EQ(s->rowOf("?2000.TXT"), 22);
  std::set<std::string> seen;
  for (const ScreenShot& shot : s->shots)
    for (int row = 4; row <= 22; ++row)
      if (shot.text(row, 2, 2) == "?") seen.insert(shot.text(row, 2, 10));
  EXPECT_EQ(seen.size(), std::size_t{files});
  EXPECT_EQ(*seen.begin(), "?0001.TXT");
  EXPECT_EQ(*seen.rbegin(), "?2000.TXT");

  // End and the cursor keys reach the last entry as well.
  s.reset();  // the image is one program's at a time
  auto end = session(image);
  end->run({keys::F(2), keys::End});
  EXPECT_EQ(end->program->selectedEntry, files);
  EXPECT_EQ(end->rowOf("?2000.TXT"), 22);
}

// 20 nested directories NA\NB\...: the walk's 20 levels list the root and 19 below it, the last
// is passed over and said so; the deep paths no longer fit the title and show their end.
TEST(NoSilentLimits, TooDeepIsSaidAndLongPathsShowTheirEnd) {
  VolumeBuilder v(Layout::floppy1440());
  std::uint16_t parent = 0;
  for (int level = 0; level < 20; ++level) {
    const std::string name = std::string("N") + static_cast<char>('A' + level);
    parent = v.newDirectory(parent, name);
  }
  fattools::TempDir dir;
  auto s = session(write(dir, v));
  s->run(repeat(keys::F(2), 20));
  EXPECT_EQ(s->program->directoryTree.count, 20);
  EXPECT_EQ(s->program->directoryTree.leftOut, 1u);
  // The first listing says what the scan left out, on the message line.
  EXPECT_NE(s->shots.front().text(2, 2, 79).find("zu langem Pfad: 1 Verzeichnis "), std::string::npos)
      << s->shots.front().text(2, 2, 79);

  std::vector<std::string> titles;
  for (const ScreenShot& shot : s->shots)
    if (std::string t = titleOf(shot); !t.empty() && (titles.empty() || t != titles.back())) titles.push_back(t);
  // The root's title gave way to the message; the 19 below it each look like no other.
  ASSERT_EQ(titles.size(), 19u);
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), 19u);
  EXPECT_EQ(titles[15], "A:\\NA\\NB\\NC\\ND\\NE\\NF\\NG\\NH\\NI\\NJ\\NK\\NL\\NM\\NN\\NO\\NP") << "50 characters fit";
  std::string end = "A:...";
  for (char c = 'E'; c <= 'S'; ++c) end += std::string("\\N") + c;
  EXPECT_EQ(titles.back(), end);
  EXPECT_LE(titles.back().size(), 50u);
}

// A directory of more entries than a FAT directory can hold (a broken chain): the listing shows
// the first 65,536 and says so.
TEST(NoSilentLimits, AListingCutAtItsBoundSaysSo) {
  Layout l = Layout::fat16(70000, 8);  // 8,750 clusters of 4 KB: FAT16
  VolumeBuilder v(l);
  const int entries = trambin::maxListedEntries + 1;
  const std::uint32_t perCluster = v.clusterBytes() / 32;
  const std::uint16_t big = v.newDirectory(0, "BIG");
  std::uint16_t last = big;
  for (std::uint32_t k = 1; k * perCluster < 2 + static_cast<std::uint32_t>(entries) + 1; ++k) {
    const auto next = static_cast<std::uint16_t>(big + k);
    v.setFat(last, next);
    last = next;
  }
  v.setFat(last, 0xFFFF);
  for (int f = 0; f < entries; ++f)
    v.entry(big, static_cast<std::uint32_t>(2 + f), deleted(file("F" + number(f, 5) + ".TXT", 2, 1)));
  fattools::TempDir dir;
  auto s = session(write(dir, v));
  s->run({keys::F(2), keys::End});
  EXPECT_EQ(s->program->entryList.count, trambin::maxListedEntries);
  EXPECT_TRUE(s->program->entryList.cut);
  EXPECT_NE(s->shots[1].text(2, 2, 79).find("Nur die ersten 65536 Einträge gezeigt"), std::string::npos)
      << s->shots[1].text(2, 2, 79);
  EXPECT_EQ(s->rowOf("?65535.TXT"), 22) << "the last one shown is the 65,536th";
}

// "C:\D<first>\...\D<last>", two digits each.
std::string deep(int first, int last) {
  std::string path = "C:";
  for (int k = first; k <= last; ++k) path += "\\D" + number(k, 2);
  return path;
}

TEST(ShownPath, WholeWhenItFitsElseTheDriveAndTheEnd) {
  struct Case {
    std::string whole, shown;
  };
  const std::string fifty = "C:\\" + std::string(47, 'X');
  const Case cases[] = {
      {"C:\\DOS", "C:\\DOS"},
      {fifty, fifty},
      {"C:\\" + std::string(40, 'A') + "\\DEEP\\DIR", "C:...\\DEEP\\DIR"},
      {deep(1, 15), "C:..." + deep(5, 15).substr(2)},
      {"C:\\" + std::string(60, 'L'), "C:..." + std::string(45, 'L')},
  };
  for (const Case& c : cases) {
    const auto shown = trambin::shownPath({reinterpret_cast<const std::uint8_t*>(c.whole.data()), c.whole.size()});
    std::string text = platform::cp437ToUtf8(shown.span());
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, c.shown) << c.whole;
  }
}

}  // namespace
