#pragma once
// Key scripts for the scripted keyboard, written as text:
//
//   keyScript("abc{Return}")      letters, then Return
//   keyScript("{F1}{ShiftTab}{Esc}{Alt-x}{Ctrl-C}{Shift-F3}{Ctrl-F2}{Alt-F10}")
//   keyScript("äöüß")            UTF-8 letters become their CP437 codes with the German scan codes
//   keyScript("{{}")             a literal '{'
//
// Names in braces: Return (Enter), Esc (Escape), Tab, ShiftTab, Backspace (BS), Space, Home,
// End, Up, Down, Left, Right, PgUp, PgDn, Ins, Del, F1-F12, Shift-F1..F10, Ctrl-F1..F10,
// Alt-F1..F10, Alt-<letter or digit>, Ctrl-<letter>, Ctrl-C, Ctrl-2, CtrlLeft, CtrlRight,
// CtrlHome, CtrlEnd, CtrlPgUp, CtrlPgDn, and hh (two hex digits: the character of that code).
// An unknown name fails the test that uses it (ADD_FAILURE) and adds no key.

#include <string_view>
#include <vector>

#include "terminal/keyboard.h"

namespace testsupport {

std::vector<platform::BiosKey> keyScript(std::string_view script);

}  // namespace testsupport
