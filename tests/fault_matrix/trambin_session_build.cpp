// TRAMBIN's headless session lives with its own tests; the machine here uses its typist.
#include "tests/trambin/session.cpp"
