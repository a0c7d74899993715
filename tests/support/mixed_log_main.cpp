// orvex_mixed_log N OUT: writes the damaged and hostile test log of N lines (mixed_log) to OUT,
// for checks run outside the test binaries (scripts/identity-check).
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "fixtures.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvex_mixed_log N OUT\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << orvex::testing::mixed_log(std::atoi(argv[1]));
  out.close();
  return out ? 0 : 1;
}
