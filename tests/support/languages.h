#pragma once
// The programs' English texts for the headless tests: the catalogue the build compiled into its
// own tree, as a program run from the build tree finds it.

#include "language/messages.h"

namespace testsupport {

// English; a test fails when the build tree holds no catalogue.
platform::Messages englishTexts();

}  // namespace testsupport
