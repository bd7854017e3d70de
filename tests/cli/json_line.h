// A strict reader for the tool's one-line JSON objects: keeps the key order, the raw value text
// and the decoded bytes of string values ("\udcXX" decodes to the byte 0xXX, as Python's
// json.loads + os.fsencode would give it back).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorlane::test {

struct JsonLine {
  bool ok = false;
  std::string error;
  // Keys in order with the raw value text (strings with their quotes).
  std::vector<std::pair<std::string, std::string>> raw;
  // Decoded value of a string key, or the raw text of any other value.
  std::string operator[](const std::string& key) const;
  bool Has(const std::string& key) const;
  std::vector<std::string> Keys() const;
};

// Parses one line holding one object with string, number, true/false or empty-array values.
// Also fails when the line is not valid UTF-8 or has whitespace between tokens.
JsonLine ParseJsonLine(const std::string& line);

// Parses each line, in order.
std::vector<JsonLine> ParseJsonLines(const std::vector<std::string>& lines);

bool IsValidUtf8(const std::string& text);

}  // namespace vorlane::test
