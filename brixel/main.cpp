/*
 * Passes the command words to runBrixel and exits with its status.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "brixel/brixel.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // getenv yields null for an unset variable.
  return brixel::runBrixel(args, std::getenv("DOSDRIVES"), std::getenv("HOME"), std::cout, std::cerr);
}
