#include "cli/json_text.h"

#include <cstdio>
#include <utility>

namespace vorlane::cli {

namespace {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the byte there does
// not start one (Unicode table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string HexEscape(const char* prefix, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%s%02x", prefix, byte);
  return buffer;
}

// Appends the JSON string body of `text` (see JsonEscape).
void AppendJsonEscaped(std::string& out, const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII, the bulk of every path, goes as it is.
    size_t plain = i;
    while (plain < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += HexEscape("\\u00", c);
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += HexEscape("\\udc", c);  // a stray byte: surrogate escape, see the header
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
}

}  // namespace

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendJsonEscaped(out, text);
  return out;
}

JsonObject::JsonObject() {
  text_.reserve(256);  // an item line, without growing on the way
  text_ += '{';
}

JsonObject& JsonObject::String(const char* key, const std::string& value) {
  Key(key);
  text_ += '"';
  AppendJsonEscaped(text_, value);
  text_ += '"';
  return *this;
}

JsonObject& JsonObject::Integer(const char* key, int64_t value) {
  return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Raw(const char* key, const std::string& value) {
  Key(key);
  text_ += value;
  return *this;
}

std::string JsonObject::Text() {
  text_ += '}';
  return std::move(text_);
}

void JsonObject::Key(const char* key) {
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  text_ += key;
  text_ += "\":";
}

}  // namespace vorlane::cli
