/*
 * Trims spaces and lowers ASCII letters, building new strings and leaving the input untouched.
 */
#include "engine/base/text.h"

namespace vorlane {

std::string TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  // Empty or all-space text gives an empty string.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string AsciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

}  // namespace vorlane
