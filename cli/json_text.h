// The JSON text of vorlane-cli's lines: string escaping and one-line objects.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane::cli {

// A JSON string body: \\ \" \r \n \t, other controls as \u00XX, UTF-8 passed through.
// Names on Linux may be any bytes; so that every JSON line stays valid UTF-8, a byte that is not
// part of a well-formed UTF-8 sequence is written as "\udcXX" (XX: the byte in lower-case hex).
// This is the surrogate escape of PEP 383 and is lossless: json.loads followed by os.fsencode in
// Python, or any decoder that maps U+DC80..U+DCFF back to the bytes 0x80..0xFF, gives the exact
// name back.
std::string JsonEscape(const std::string& text);

// "key":value pairs joined into one object without spaces, in the order added.
class JsonObject {
 public:
  JsonObject();
  JsonObject& String(const char* key, const std::string& value);
  JsonObject& Integer(const char* key, int64_t value);
  // The value as written, for booleans, arrays and fixed-point numbers.
  JsonObject& Raw(const char* key, const std::string& value);
  // The closed object; the builder is spent.
  std::string Text();

 private:
  void Key(const char* key);

  std::string text_;
};

}  // namespace vorlane::cli
