// Source-like text for tests that compare compression levels: varied enough that a stronger
// level finds more to save (repetitive text compresses alike at every level).
#pragma once

#include <string>

namespace vorlane::test {

inline std::string VariedText(size_t bytes, unsigned seed = 1) {
  std::string s;
  unsigned n = seed;
  while (s.size() < bytes) {
    n = n * 1103515245u + 12345u;
    s += "int value_" + std::to_string(n % 5000) + " = compute(" + std::to_string(n % 977) +
         ", \"" + std::to_string(n % 131) + "\");\n";
  }
  s.resize(bytes);
  return s;
}

}  // namespace vorlane::test
