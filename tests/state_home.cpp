// Linked into every test program: the journals of the programs and operations a test runs go to
// a folder of the build tree, however the test program is started; no test writes into the real
// home. A test that needs a folder of its own sets XDG_STATE_HOME itself. The programs a test
// starts speak German whatever the user's language; a test of English asks for it.

#include <cstdlib>

namespace {
const bool stateHomeSet = [] { return ::setenv("XDG_STATE_HOME", FATRESCUE_BINARY_DIR "/test-state", 0) == 0; }();
const bool germanSet = [] { return ::setenv("LANGUAGE", "de", 1) == 0; }();
}  // namespace
