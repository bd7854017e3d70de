// Small text helpers shared by the engine, the history and both programs. Byte-wise: only ASCII
// is touched, every other byte (a part of a UTF-8 sequence, say) stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// Plain spaces (code 32 only) removed at both ends; tabs and other white space are kept.
std::string TrimSpaces(std::string_view text);

// 'A'..'Z' lowered whatever the locale, so that names and extensions compare the same everywhere.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view text);

}  // namespace vorlane
