// Chains chosen by content on a volume: two deleted pictures written at the same time, one of
// them around the other, which the facts alone leave open; their formats tell which chain is
// whose, and both come back byte-exact.

#include <gtest/gtest.h>


#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"
#include "tests/support/screen_keys.h"
#include "tests/support/trambin_session.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
namespace startstate = disk::startstate;

std::string sample(const std::string& name) {
  const std::vector<std::uint8_t> bytes = fattools::contentSample(name);
  return {bytes.begin(), bytes.end()};
}

// The bytes of a file into the clusters given; its entry, when it has a name, marked deleted.
void placeDeleted(VolumeBuilder& v, std::uint32_t slot, const std::string& name, const std::string& bytes,
                  const std::vector<std::uint32_t>& clusters, bool byWindows = false) {
  for (std::size_t k = 0; k < clusters.size(); ++k) {
    const std::size_t from = k * v.clusterBytes();
    const std::size_t n = std::min<std::size_t>(v.clusterBytes(), bytes.size() - from);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n, v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(clusters[k])));
  }
  if (name.empty()) return;
  const Entry e = file(name, clusters.front(), static_cast<std::uint32_t>(bytes.size()));
  v.rootEntry(slot, byWindows ? deletedByWindows(e) : deleted(e));
}

std::vector<std::uint32_t> clusterRun(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = first; c < first + count; ++c) out.push_back(c);
  return out;
}

// The photo got three clusters, the picture was copied whole after them, then the photo went on
// after the picture: the turns of two files written together are not what happened.
VolumeBuilder interleavedPictures(const Layout& layout, const std::string& photo, const std::string& picture) {
  VolumeBuilder v(layout);
  const std::uint32_t cb = v.clusterBytes();
  const auto photoClusters = static_cast<std::uint32_t>((photo.size() + cb - 1) / cb);
  const auto pictureClusters = static_cast<std::uint32_t>((picture.size() + cb - 1) / cb);
  std::vector<std::uint32_t> photoChain = clusterRun(2, 3);
  const std::vector<std::uint32_t> rest = clusterRun(5 + pictureClusters, photoClusters - 3);
  photoChain.insert(photoChain.end(), rest.begin(), rest.end());
  placeDeleted(v, 0, "PHOTO.JPG", photo, photoChain);
  placeDeleted(v, 1, "PICTURE.PNG", picture, clusterRun(5, pictureClusters));
  return v;
}

struct Case {
  const char* what;
  Layout layout;
};

TEST(ContentChoiceVolume, InterleavedPicturesAreToldApartByTheirFormats) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  const std::string photo = sample("photo.jpg"), picture = sample("picture.png");
  const Case cases[] = {
      {"FAT12, 512-byte clusters", Layout::floppy1440()},
      {"FAT16, 2048-byte clusters", Layout::fat16(40960, 4)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v = interleavedPictures(k.layout, photo, picture);

    diskrig::DiskRig rig;
    rig.load(v.bytes());
    diskrig::ScannedDrive drive(rig);
    auto at = drive.list("A:");
    ASSERT_TRUE(at.contains("?HOTO.JPG") && at.contains("?ICTURE.PNG"));
    EXPECT_EQ(drive.lists.startStates[at["?HOTO.JPG"]], startstate::restorable);
    EXPECT_EQ(drive.lists.startStates[at["?ICTURE.PNG"]], startstate::restorable);
    EXPECT_EQ(rig.disk->contentCheckOf(2), "JPEG");
    EXPECT_EQ(rig.disk->contentCheckOf(5), "PNG");

    const std::pair<const char*, const std::string*> restores[] = {{"PHOTO.JPG", &photo}, {"PICTURE.PNG", &picture}};
    for (const auto& [name, bytes] : restores) {
      SCOPED_TRACE(name);
      drive.scan();
      ASSERT_EQ(drive.restore("A:", "?" + std::string(name).substr(1), name[0]), 0);
      const auto fsck = rig.fsck();
      EXPECT_TRUE(fsck.ok()) << fsck.output;
      EXPECT_TRUE(fattools::mtype(rig.image, std::string("/") + name).output == *bytes) << "not byte-exact";
    }
  }
}

// Deleted as Windows deletes on FAT32, the photo's start has lost its high word: the low cluster
// and the one 65,536 above it both hold data, a text whose entry is gone in the other. The photo's
// format tells which start is its own, and the restore writes that one back. Another deleted file,
// whose low cluster a live one holds, shows that this volume's writer clears high words.
TEST(ContentChoiceVolume, TheStartThatALostHighWordLeavesOpenIsToldByContent) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  const std::string photo = sample("photo.jpg"), text = sample("umlaut-utf8.txt");
  for (bool photoHigh : {true, false}) {
    SCOPED_TRACE(photoHigh ? "photo at the higher start" : "photo at the low start");
    VolumeBuilder v(Layout::fat32(68000));
    const std::uint32_t low = 10, high = low + 65536;
    const auto photoClusters = static_cast<std::uint32_t>((photo.size() + 511) / 512);
    const auto textClusters = static_cast<std::uint32_t>((text.size() + 511) / 512);
    placeDeleted(v, 0, "PHOTO.JPG", photo, clusterRun(photoHigh ? high : low, photoClusters), true);
    placeDeleted(v, 1, "", text, clusterRun(photoHigh ? low : high, textClusters));
    v.rootEntry(1, file("LIVE.BIN", 200, 100));
    v.setFatEntry(200, v.endMark());
    std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(200)), 100, 'l');
    placeDeleted(v, 2, "OLD.BIN", std::string(300, 'o'), {200 + 65536}, true);

    diskrig::DiskRig rig;
    rig.load(v.bytes());
    diskrig::ScannedDrive drive(rig);
    auto at = drive.list("A:");
    ASSERT_TRUE(at.contains("?HOTO.JPG"));
    EXPECT_EQ(drive.lists.startStates[at["?HOTO.JPG"]], startstate::restorable);
    EXPECT_EQ(static_cast<std::uint32_t>(drive.lists.startClusters[at["?HOTO.JPG"]]), photoHigh ? high : low);
    ASSERT_EQ(drive.restore("A:", "?HOTO.JPG", 'P'), 0);
    const auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(rig.image, "/PHOTO.JPG").output == photo) << "not byte-exact";
  }
}

// A photo whose clusters lie around a text whose entry is gone: the FAT and the entries alone
// promise the photo its next free clusters, which hold the text. Its letter then writes nothing
// (the photo's format refutes that chain), the row says "fragmentiert?" from then on, and the
// letter again restores it as the guess it is.
TEST(ContentChoiceVolume, APromisedChainThatThePhotosBytesRefuteIsNotWritten) {
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
  const std::string photo = sample("photo.jpg"), text = sample("umlaut-utf8.txt");
  const Case cases[] = {
      {"FAT12, 512-byte clusters", Layout::floppy1440()},
      {"FAT16, 2048-byte clusters", Layout::fat16(40960, 4)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v(k.layout);
    const std::uint32_t cb = v.clusterBytes();
    const auto photoClusters = static_cast<std::uint32_t>((photo.size() + cb - 1) / cb);
    const auto textClusters = static_cast<std::uint32_t>((text.size() + cb - 1) / cb);
    ASSERT_GT(photoClusters, 2u);
    std::vector<std::uint32_t> photoChain = clusterRun(2, 2);
    const std::vector<std::uint32_t> rest = clusterRun(4 + textClusters, photoClusters - 2);
    photoChain.insert(photoChain.end(), rest.begin(), rest.end());
    placeDeleted(v, 0, "PHOTO.JPG", photo, photoChain);
    placeDeleted(v, 1, "", text, clusterRun(4, textClusters));

    diskrig::DiskRig rig;
    rig.load(v.bytes());
    diskrig::ScannedDrive drive(rig);
    auto at = drive.list("A:");
    ASSERT_TRUE(at.contains("?HOTO.JPG"));
    ASSERT_EQ(drive.lists.startStates[at["?HOTO.JPG"]], startstate::restorable);
    const std::vector<std::uint8_t> before = rig.bytes;
    EXPECT_NE(drive.restore("A:", "?HOTO.JPG", 'P'), 0);
    EXPECT_TRUE(rig.bytes == before) << "the refused restore wrote to the volume";
    at = drive.list("A:");
    EXPECT_EQ(drive.lists.startStates[at["?HOTO.JPG"]], startstate::fragmented);
    ASSERT_EQ(drive.restore("A:", "?HOTO.JPG", 'P'), 0);
    const auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
  }
}

// F7's title says which check chose the chain it shows.
TEST(ContentChoiceVolume, BlockScreenTitleNamesTheCheck) {
  fattools::TempDir dir;
  const auto image = dir / "a.img";
  fattools::writeFile(image, interleavedPictures(Layout::floppy1440(), sample("photo.jpg"), sample("picture.png")).bytes());
  for (bool english : {false, true}) {
    trambintest::SessionOptions options;
    options.drives = {trambintest::drive('A', image)};
    trambintest::Session s(options);
    if (english) s.program->screen.useMessages(testsupport::englishTexts());
    s.run(testsupport::keyScript("{F7}{Return}"));
    const std::string title = english ? "File: A:\\?HOTO.JPG (by content: JPEG)" : "Datei: A:\\?HOTO.JPG (nach Inhalt: JPEG)";
    const bool shown = std::any_of(s.shots.begin(), s.shots.end(),
                                   [&](const trambintest::ScreenShot& shot) { return shot.text(2).find(title) != std::string::npos; });
    EXPECT_TRUE(shown) << title << "\n" << s.lastScreen().text(2);
  }
}

}  // namespace
