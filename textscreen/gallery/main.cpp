// A small tour of the text-mode screen toolkit on the real terminal: a framed window, text, the
// banner, a line editor field, and every key read echoed with its code, class and name. The
// end-to-end test drives it through tmux.
//
//   textscreen_gallery [--mono]
// The field ends on Return, Tab, Shift-Tab, Up, Down, PgUp, PgDn, F1-F10, Home, End and Esc;
// after Esc every key is echoed until a second Esc ends the program (Ctrl-C in the field: 1).

#include <cstdio>
#include <cstring>
#include <string>

#include "terminal/clock.h"
#include "platform/cp437.h"
#include "terminal/keyboard_terminal.h"
#include "system/process.h"
#include "terminal/terminal.h"
#include "textscreen/text_screen.h"

namespace {

using platform::operator""_cp;
using textscreen::TextScreen;

// Shows the toolkit at work in two stages. After the terminal is opened and the fixed screen
// drawn, a text field is edited again and again, and its end key and content are printed below it.
// Esc leads to the second stage, where each key read is shown with its code, class and name until
// another Esc. The keyboard, clock and screen objects all work on the one terminal, which has to
// be restored before the program ends.
std::string keyName(std::int32_t code, std::int32_t kind) {
  static const char* const cursorKeys[] = {"Home", "Up", "PgUp", "", "Left", "", "Right", "",
                                           "End", "Down", "PgDn", "Ins", "Del"};
  // Indexed by code - 10h, in the order of the keys on the keyboard. The zeros hold the places of
  // codes without a character and stop them from getting a name.
  static const char alphabet[] = "qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm";
  char name[32] = "";
  if (kind == 11) {
    const char* prefix = code >= 0x68 ? "Alt-" : code >= 0x5E ? "Ctrl-" : code >= 0x54 ? "Shift-" : "";
    // Each group of ten function keys has its own base, one below its F1: 3Bh is F1, 54h Shift-F1,
    // 5Eh Ctrl-F1 and 68h Alt-F1. The highest group is tested first.
    const int base = code >= 0x68 ? 0x67 : code >= 0x5E ? 0x5D : code >= 0x54 ? 0x53 : 0x3A;
    std::snprintf(name, sizeof name, "%sF%d", prefix, code - base);
  } else if (kind == 10 && code == 0x0F) {
    std::snprintf(name, sizeof name, "Shift-Tab");
  } else if (kind == 10 && code >= 0x47 && code <= 0x53) {
    std::snprintf(name, sizeof name, "%s", cursorKeys[code - 0x47]);
  } else if (kind == 12 && code >= 0x10 && code <= 0x32 && alphabet[code - 0x10]) {
    std::snprintf(name, sizeof name, "Alt-%c", alphabet[code - 0x10] - 'a' + 'A');
  } else if (kind == 5) {
    std::snprintf(name, sizeof name, "Return");
  } else if (kind == 6) {
    std::snprintf(name, sizeof name, "Ctrl-C");
  } else if (kind == 7 && code == 0x1B) {
    std::snprintf(name, sizeof name, "Esc");
  } else if (kind >= 1 && kind <= 4) {
    const std::uint8_t c = static_cast<std::uint8_t>(code);
    // The code is a code page 437 character, while the line is put together in UTF-8 and converted
    // back in writeLine.
    return "'" + platform::cp437ToUtf8(std::span(&c, 1)) + "'";
  }
  return name;
}

void writeLine(TextScreen& screen, std::int32_t row, const std::string& utf8, std::int32_t attribute) {
  std::string text = platform::utf8ToCp437(utf8);
  // Sized after the conversion, when one byte is one column. The blanks erase what a longer line
  // left behind, and 76 columns from column 3 end at 78, inside the frame.
  text.resize(76, ' ');
  screen.writeTextAt(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 76,
                     row, 3, attribute);
}

void drawScreen(TextScreen& screen) {
  // The fill covers the whole screen, so it has to come before the frame and the texts.
  screen.fillBox(25, 80, 1, 1, ' ', 0x17, 0);
  screen.drawFrame(25, 80, 1, 1, 0, 0x1F, 0);
  // These are variables because drawBanner writes back to them. Variant 5 selects the bitmap
  // letters, and column 100 centres them.
  std::int32_t length = 5, shade = 0, variant = 5;
  screen.drawBanner("MOVAK"_cp, length, 3, 100, shade, 0x1E, variant);
  const auto title = "Galerie des Textbildschirms"_cp;
  screen.writeTextCentred(title, static_cast<std::int32_t>(title.size()), 11, 0x1F);
  screen.drawFrame(3, 30, 12, 16, 1, 0x17, 0);
  screen.writeTextAt("Name:"_cp, 5, 13, 10, 0x17);
  const auto help = " F1-F10, Tab, Pfeile: Feld beenden   Esc: Tasten anzeigen "_cp;
  screen.writeTextAt(help, static_cast<std::int32_t>(help.size()), 24, 2, 0x47);
}

}  // namespace

int main(int argc, char** argv) {
  bool mono = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mono") == 0) {
      mono = true;
    } else {
      std::fprintf(stderr, "usage: textscreen_gallery [--mono]\n");
      return 2;
    }
  }
  platform::VideoMemory video(mono ? platform::VideoConfig::monochrome()
                                   : platform::VideoConfig::colour());
  platform::TerminalSettings settings;
  settings.monochrome = mono;
  const auto tooSmall = "Bitte das Fenster auf mindestens 80 x 24 Zeichen vergrößern"_cp;
  // The message is handed over as code page 437 bytes, like the other screen texts.
  settings.tooSmallMessage.assign(tooSmall.bytes.begin(), tooSmall.bytes.end());
  platform::Terminal::Opened opened = platform::Terminal::open(video, settings);
  if (!opened.terminal) {
    std::fprintf(stderr, "textscreen_gallery: %s\n", opened.error.c_str());
    return 2;
  }
  std::unique_ptr<platform::Terminal> terminal = std::move(opened.terminal);
  platform::ActivityCounter activity;
  platform::TerminalKeyboard keyboard(*terminal, video, activity);
  platform::RealClock clock(terminal.get());
  // Ending the program from inside the keyboard or the editor does not return to main, so this
  // handler restores the terminal itself.
  const platform::ExitHandler exitProgram = platform::realExit([&] { terminal->restore(); });
  keyboard.onEnd = [&](int status) { exitProgram(status); };
  TextScreen screen(video, keyboard, clock, exitProgram);

  drawScreen(screen);
  std::array<std::uint8_t, 20> field;
  field.fill(' ');
  std::int32_t mode = 0;
  for (;;) {
    // Set anew on each pass, because editField returns the key that ended the field in the same
    // variable.
    std::int32_t keys = 0x3FFFF8;  // every end key but the two at the field's ends
    screen.editField(field, 20, 13, 17, 0x1E, keys, mode);
    char line[80];
    std::snprintf(line, sizeof line, "Endtaste: %06Xh  Feld: ", static_cast<unsigned>(keys));
    writeLine(screen, 15, line + platform::cp437ToUtf8(field), 0x1F);
    // 200h is the bit of the Esc key; other end keys are shown and the field opens again.
    if (keys == 0x200) break;
  }
  writeLine(screen, 17, "Tasten: jede Taste wird angezeigt, Esc beendet", 0x17);
  for (;;) {
    std::int32_t code = 0, kind = 1;
    screen.readKey(code, kind);
    char line[80];
    std::snprintf(line, sizeof line, "Taste: Code %02Xh Klasse %d ", static_cast<unsigned>(code),
                  static_cast<int>(kind));
    writeLine(screen, 18, line + keyName(code, kind), 0x1E);
    // Both values are compared, as a code has its meaning only together with its class.
    if (code == 0x1B && kind == 7) break;
  }
  // Clears the last two rows and leaves the cursor there before the terminal is given back.
  screen.fillBox(2, 80, 24, 1, ' ', 0x07, 0);
  screen.setCursor(24, 1);
  terminal->restore();
  return 0;
}
