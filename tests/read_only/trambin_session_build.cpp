// TRAMBIN's headless session lives with its own tests; this program builds it in as well.
#include "tests/trambin/session.cpp"
