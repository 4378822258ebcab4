// TRAMBIN and MELDON as the real binaries in the terminals people have: an 80 x 24 window, a
// smaller one, TERM=linux, vt100 and xterm-256color, UTF-8 and ASCII locales, and the ways out
// (Escape, Ctrl-C, q, SIGTERM, SIGHUP) with the cursor's row checked. Each test runs its own tmux
// server.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "tests/support/fat_tools.h"
#include "tests/support/tmux_session.h"

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class TerminalTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxtest::available() || !fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "tmux, dosfstools or mtools missing";
    trambin = tmuxtest::builtProgram("trambin/trambin");
    meldon = tmuxtest::builtProgram("meldon/meldon");
    if (trambin.empty() || meldon.empty()) GTEST_SKIP() << "programs not built";
    image = dir / "a.img";
    // A deleted file in the root, a directory with one: F1 and F2 have somewhere to go.
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::mmd(image, "/POST").ok());
    ASSERT_TRUE(fattools::putFile(image, "/BRIEF.DOC", std::string(700, 'b')).ok());
    ASSERT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
    ASSERT_TRUE(fattools::putFile(image, "/POST/KARTE.TXT", std::string(300, 'k')).ok());
    ASSERT_TRUE(fattools::mdel(image, "/POST/KARTE.TXT").ok());
  }

  std::string command(const std::string& program) const {
    // What the shell left on the line before the program started.
    return "printf 'SHELL-LEFTOVER '; " + tmuxtest::quoted(program) + " --quiet --drive A=" +
           tmuxtest::quoted(image.string());
  }
  std::string cursor() const { return tmux.format("#{cursor_flag},#{cursor_x},#{cursor_y}"); }

  fattools::TempDir dir;
  std::filesystem::path image;
  std::string trambin, meldon;
  tmuxtest::TmuxSession tmux;
};

// In an 80 x 24 window, under each terminal type and locale: rows 1 to 24 of the screen, the
// function keys (tmux sends xterm's sequences whatever TERM says), the colours the terminal
// has, the frames in the character set the locale has, and Escape leaving the cursor below.
TEST_F(TerminalTmux, TrambinIn80x24UnderEachTerminalAndLocale) {
  const struct {
    const char* term;
    const char* lang;
    const char* colour;  // a colour code row 2 shows, or nullptr for none at all
  } cases[] = {
      {"linux", "C.UTF-8", "\x1b[44m"},          // 8 colours: blue frame
      {"vt100", "C", nullptr},                   // no colours, ASCII
      {"xterm-256color", "C.UTF-8", "\x1b[97m"},  // bright white of 16 colours
      {"tmux-256color", "C", "\x1b[44m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " LANG=" + c.lang);
    const bool utf8 = std::string(c.lang) == "C.UTF-8";
    tmuxtest::TmuxSession session;
    ASSERT_TRUE(session.start(command(trambin), {80, 24, c.term, c.lang}));
    ASSERT_TRUE(session.waitFor("?RIEF.DOC")) << session.screen();
    ASSERT_TRUE(session.waitForCursorAt(13, 2)) << session.screen();
    const std::string screen = session.screen();
    EXPECT_EQ(screen.find("SHELL-LEFTOVER"), std::string::npos) << screen;
    // Row 1 is the top of the frame, row 24 the key line: only the frame's bottom is left out.
    EXPECT_EQ(session.line(1).substr(0, utf8 ? 6 : 2), utf8 ? "╔═" : "lq") << screen;
    EXPECT_NE(session.line(24).find("vV:F1 nV:F2 vL:F3 nL:F4 Rett:A-Z"), std::string::npos) << screen;
    if (utf8) {
      EXPECT_NE(session.line(3).find("Größe"), std::string::npos) << screen;
    } else {
      // The line-drawing set and ASCII spellings: not one UTF-8 byte reaches the terminal.
      EXPECT_NE(session.line(3).find("Groesse"), std::string::npos) << screen;
      EXPECT_EQ(session.screen(true).find('\xE2'), std::string::npos);
      EXPECT_NE(session.screen(true).find('\x0E'), std::string::npos) << "no shift to line drawing";
    }
    const std::string coloured = session.line(2, true);
    if (c.colour) EXPECT_NE(coloured.find(c.colour), std::string::npos) << coloured;
    else EXPECT_FALSE(std::regex_search(coloured, std::regex("\x1b\\[(3|4|9)[0-7]m"))) << coloured;
    if (std::string(c.term) == "linux") {  // bright white on red with bold, not colour 97
      EXPECT_NE(coloured.find("\x1b[1m\x1b[37m\x1b[41mVerzeichnis"), std::string::npos) << coloured;
    }

    session.key("F2");
    ASSERT_TRUE(session.waitFor("Verzeichnis: A:\\POST")) << session.screen();
    ASSERT_TRUE(session.waitFor("?ARTE.TXT")) << session.screen();
    session.key("F1");
    ASSERT_TRUE(session.waitFor("?RIEF.DOC")) << session.screen();
    session.key("F8");
    ASSERT_TRUE(session.waitFor("DOS-Versionsnummer")) << session.screen();
    session.key("F6");  // back to the listing, of the live entries
    ASSERT_TRUE(session.waitFor("Rett:---")) << session.screen();
    session.key("F6");
    ASSERT_TRUE(session.waitFor("Rett:A-Z")) << session.screen();
    ASSERT_TRUE(session.waitForCursorAt(13, 2)) << session.screen();
    session.key("Escape");
    EXPECT_EQ(session.exitStatus(), 0) << session.screen();
    EXPECT_EQ(session.line(23).substr(0, utf8 ? 3 : 1), utf8 ? "╚" : "m") << session.screen();
    EXPECT_EQ(session.format("#{cursor_flag},#{cursor_x},#{cursor_y}"), "1,0,23");
    session.stop();
    // No byte of a key sequence was taken for a letter: the deleted files stay deleted.
    EXPECT_FALSE(fattools::mtype(image, "/BRIEF.DOC").ok());
    EXPECT_FALSE(fattools::mtype(image, "/POST/KARTE.TXT").ok());
  }
}

// English from LANGUAGE=en, and from --lang en in the C locale (no English locale needed):
// the key line, F8, F6's marker, F10's question whose J is no yes, the window-size request.
TEST_F(TerminalTmux, TrambinInEnglishFromTheEnvironmentAndFromTheOption) {
  const struct {
    const char* name;
    std::string commandLine;
    const char* lang;
  } cases[] = {
      {"LANGUAGE=en", "export LANGUAGE=en; " + command(trambin), "C.UTF-8"},
      {"--lang en in C", "unset LANGUAGE; " + command(trambin) + " --lang en", "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tmuxtest::TmuxSession session;
    ASSERT_TRUE(session.start(c.commandLine, {80, 25, "xterm-256color", c.lang}));
    ASSERT_TRUE(session.waitFor("?RIEF.DOC")) << session.screen();
    ASSERT_TRUE(session.waitForCursorAt(13, 2)) << session.screen();
    EXPECT_NE(session.line(2).find("Directory: A:"), std::string::npos) << session.screen();
    EXPECT_NE(session.line(13).find(" 34 File restorable!"), std::string::npos) << session.screen();
    EXPECT_NE(session.line(24).find(
                  "pD:F1 nD:F2 pDr:F3 nDr:F4 Und:A-Z Kind:F6 Dat:F7 Inf:F8 Sav:F9 Bck:F10 End:ESC"),
              std::string::npos)
        << session.screen();
    session.key("F8");
    ASSERT_TRUE(session.waitFor("DOS version:")) << session.screen();
    session.key("F6");
    ASSERT_TRUE(session.waitFor("Und:---")) << session.screen();
    session.key("F6");
    ASSERT_TRUE(session.waitFor("Und:A-Z")) << session.screen();
    ASSERT_TRUE(session.waitForCursorAt(13, 2)) << session.screen();
    session.key("F10");
    ASSERT_TRUE(session.waitFor("Yes: Y  No: N")) << session.screen();
    session.key("j");  // no answer in English: the question stays
    session.key("n");
    ASSERT_TRUE(session.waitFor("?RIEF.DOC")) << session.screen();
    ASSERT_TRUE(session.waitForCursorAt(13, 2)) << session.screen();
    session.resize(70, 20);
    ASSERT_TRUE(session.waitFor("Please make the window at least 80 x 24 characters"))
        << session.screen();
    session.resize(80, 25);
    ASSERT_TRUE(session.waitFor("Und:A-Z")) << session.screen();
    session.key("Escape");
    EXPECT_EQ(session.exitStatus(), 0) << session.screen();
    session.stop();
    EXPECT_FALSE(fattools::mtype(image, "/BRIEF.DOC").ok());
  }
}

// A Latin-1 locale has the umlauts but no box characters: the bytes the program writes hold
// the umlauts in ISO-8859-1, the frame in the line-drawing set, and nothing in UTF-8.
TEST_F(TerminalTmux, Latin1LocaleGetsItsOwnUmlautsAndTheLineDrawingSet) {
  const auto locales = dir / "locales";
  std::filesystem::create_directories(locales);
  if (!fattools::available("localedef") ||
      !fattools::run("localedef", {"-i", "de_DE", "-f", "ISO-8859-1", (locales / "de_DE.ISO-8859-1").string()}).ok())
    GTEST_SKIP() << "no ISO-8859-1 locale can be made here";
  const auto output = dir / "output";
  const auto go = dir / "go";
  ASSERT_TRUE(tmux.start("while [ ! -e " + tmuxtest::quoted(go.string()) + " ]; do sleep 0.05; done; " +
                             "export LOCPATH=" + tmuxtest::quoted(locales.string()) + "; " + command(trambin),
                         {80, 25, "tmux-256color", "de_DE.ISO-8859-1"}));
  tmux.copyOutput(output);
  fattools::writeFile(go, {});
  ASSERT_TRUE(tmux.waitForCursorAt(13, 2)) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0);
  const auto bytes = fattools::readFile(output);
  const std::string written(bytes.begin(), bytes.end());
  EXPECT_NE(written.find("Gr\xF6\xDF" "e"), std::string::npos);
  EXPECT_NE(written.find('\x0E'), std::string::npos) << "no shift to line drawing";
  for (char utf8Lead : {'\xE2', '\xC3'}) EXPECT_EQ(written.find(utf8Lead), std::string::npos);
}

TEST_F(TerminalTmux, MeldonIn80x24TakesEscapeAtItsBanner) {
  ASSERT_TRUE(tmux.start(command(meldon), {80, 24, "xterm-256color", "C.UTF-8"}));
  ASSERT_TRUE(tmux.waitFor("ANSICHT UND KORREKTUR")) << tmux.screen();
  EXPECT_NE(tmux.line(24).find("Ende:<ESC>"), std::string::npos) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0) << tmux.screen();
  EXPECT_NE(tmux.screen().find("Die im System verfügbaren Laufwerke"), std::string::npos);
  EXPECT_EQ(tmux.line(23).substr(0, 3), "╚") << tmux.screen();
  EXPECT_EQ(cursor(), "1,0,23");
}

// Below 80 x 24 the programs ask for a larger window; each of the three keys ends them there,
// with the terminal usable and the cursor on the line below the request.
TEST_F(TerminalTmux, TheRequestForALargerWindowLetsTheUserLeave) {
  const struct {
    const char* program;
    const char* key;
    int status;
  } cases[] = {{"trambin", "Escape", 0}, {"trambin", "C-c", 1}, {"meldon", "q", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.key);
    tmuxtest::TmuxSession session;
    ASSERT_TRUE(session.start(command(std::string(c.program) == "trambin" ? trambin : meldon),
                              {70, 20, "xterm-256color", "C.UTF-8"}));
    ASSERT_TRUE(session.waitFor("Bitte das Fenster auf mindestens 80 x 24 Zeichen vergrößern"))
        << session.screen();
    EXPECT_EQ(session.screen().find("SHELL-LEFTOVER"), std::string::npos) << session.screen();
    session.key(c.key);
    EXPECT_EQ(session.exitStatus(), c.status) << session.screen();
    EXPECT_NE(session.terminalSettings().find(" icanon"), std::string::npos);
    EXPECT_EQ(session.format("#{cursor_flag},#{cursor_x},#{cursor_y},#{keypad_cursor_flag}"), "1,0,1,0");
  }
}

// A signal while the letter field is open: the terminal is put back and the cursor stands on a
// fresh line below the frame (which moved up by one to make room), not in the middle of it.
TEST_F(TerminalTmux, ASignalLeavesTheCursorBelowTheFrame) {
  const struct {
    int signal;
    int status;
    const char* shellSays;
  } cases[] = {{SIGTERM, 128 + SIGTERM, "Terminated"},
               {SIGHUP, 128 + SIGHUP, "Hangup"},
               {SIGABRT, 128 + SIGABRT, "Aborted"}};  // as a fatal error ends the program
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    tmuxtest::TmuxSession session;
    ASSERT_TRUE(session.start("ulimit -c 0; " + command(trambin)));  // no core file from SIGABRT
    ASSERT_TRUE(session.waitFor("?RIEF.DOC")) << session.screen();
    ASSERT_TRUE(session.waitForCursorAt(13, 2)) << session.screen();
    const int pid = session.programPid();
    ASSERT_GT(pid, 0);
    kill(pid, c.signal);
    EXPECT_EQ(session.exitStatus(), c.status);
    // The shell's report of the signal comes on the line below the frame's bottom row.
    EXPECT_EQ(session.line(23), "╚" + repeat("═", 78) + "╝") << session.screen();
    EXPECT_EQ(session.line(24).rfind(c.shellSays, 0), 0u) << session.screen();
    EXPECT_EQ(session.format("#{cursor_flag},#{cursor_x},#{cursor_y},#{keypad_cursor_flag}"), "1,0,24,0");
    EXPECT_NE(session.terminalSettings().find(" icanon"), std::string::npos);
  }
}

}  // namespace
