// F10 as a user answers the disk checker: with the yes letter of the language, whatever form
// the checker's questions take.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"
#include "tests/trambin_screens/screen_rig.h"
#include "trambin/fat_dialogs.h"

namespace {

using screenrig::drive;
using screenrig::Rig;

// A file written after the save (lost clusters once the saved table is back) and a name the
// checker calls bad: two numbered questions and the one before writing.
TEST(CheckerAnswers, WriteBackCompletesWithTheYesLetterAndLeavesASoundVolume) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") ||
      !fattools::available("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    fattools::TempDir dir;
    const auto image = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12"});
    const std::string keep = screenrig::contentOf("keep", 5000);
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", keep).ok());
    ASSERT_TRUE(fattools::putFile(image, "/ODD.TXT", "odd").ok());
    const auto speak = [&](Rig& r) {
      if (english) r.program->screen.useMessages(testsupport::englishTexts());
    };
    {
      Rig r({drive('A', image)}, 'A');
      speak(r);
      std::uint8_t letter = 'A';
      r.disk->closeDrive();
      trambin::saveFatDialog(*r.program, letter);
      r.list('A', "A:", 0, "none");
    }
    ASSERT_TRUE(fattools::putFile(image, "/LATE.TXT", screenrig::contentOf("late", 3000)).ok());
    auto bytes = fattools::readFile(image);
    const std::string odd = "ODD     TXT";
    const auto at = std::search(bytes.begin(), bytes.end(), odd.begin(), odd.end());
    ASSERT_NE(at, bytes.end());
    at[1] = '?';
    fattools::writeFile(image, bytes);

    Rig r({drive('A', image)}, 'A');
    speak(r);
    // The answer to the warning, the key after the explanation, then only yes letters.
    const std::string yes = english ? "y" : "j";
    r.type(yes + " " + yes + yes + yes + yes + yes);
    std::uint8_t letter = 'A';
    r.disk->closeDrive();
    trambin::restoreFatDialog(*r.program, letter);
    ASSERT_GE(r.waits.snapshots.size(), 2u);
    if (!english) {
      EXPECT_NE(r.waits.snapshots[1].find("Routine gestellte Frage mit \"J\" oder \"Y\"!"),
                std::string::npos)
          << r.waits.snapshots[1];
    }
    const std::string& checker = r.waits.snapshots.back();
    EXPECT_NE(checker.find("Auto-rename"), std::string::npos) << checker;
    EXPECT_NE(checker.find("Write changes"), std::string::npos) << checker;
    const auto check = fattools::fsckCheck(image);
    EXPECT_TRUE(check.ok()) << checker << check.output;
    EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, keep);
  }
}

}  // namespace
