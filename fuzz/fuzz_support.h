// Small helpers shared by the fuzz targets: splitting an input into fields, and the one way a
// target reports a broken property (abort with a message, which libFuzzer records as a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vorlane::fuzz {

// The input split at every NUL byte, at most `most` fields (the last one keeps the rest).
inline std::vector<std::string> SplitFields(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && fields.size() < most) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  return fields;
}

// The 64-bit number at byte `at` of the input (0 past its end).
inline int64_t Int64At(const uint8_t* data, size_t size, size_t at) {
  int64_t value = 0;
  if (at + sizeof value <= size) std::memcpy(&value, data + at, sizeof value);
  return value;
}

// Aborts with the property and the text it failed on, escaped so that any byte is visible.
[[noreturn]] inline void Fail(const char* property, const std::string& text) {
  std::fprintf(stderr, "property broken: %s\ninput: \"", property);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') std::fputc(c, stderr);
    else std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

inline void Check(bool holds, const char* property, const std::string& text) {
  if (!holds) Fail(property, text);
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace vorlane::fuzz
