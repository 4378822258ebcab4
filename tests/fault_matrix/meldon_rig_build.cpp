// MELDON's headless rig lives with its own tests; this program builds it in as well.
#include "tests/meldon/meldon_rig.cpp"
