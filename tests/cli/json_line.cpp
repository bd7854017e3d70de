/*
 * Checks and takes apart one line of JSON output for the tests. ParseJsonLine first has iconv
 * confirm the text is UTF-8, then a Reader moves one position through it and records each key with
 * its value's raw text. Strings are decoded later, when operator[] looks a key up and runs a
 * second Reader over the stored text. The first error stops the parse and ends up in the result,
 * next to the pairs read before it.
 */
#include "tests/cli/json_line.h"

#include <iconv.h>

#include <cctype>
#include <cstdlib>

namespace vorlane::test {

namespace {

// Code points go out as one to four bytes, the lead byte marking the length and each following
// byte carrying six bits: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Keeps a reference to the text, which must outlive the reader. pos_ never passes the end of the
// text, so the compare calls in Value cannot throw.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool Object(JsonLine& line) {
    if (!Take('{')) return Fail("expected {");
    if (Peek() == '}') return Take('}') && End();
    while (true) {
      std::string key;
      if (!String(&key)) return false;
      if (!Take(':')) return Fail("expected :");
      const size_t valueStart = pos_;
      if (!Value()) return false;
      // The slice is cut from the input rather than rebuilt, so "0.00" stays "0.00" and strings
      // keep their quotes and escapes.
      line.raw.emplace_back(key, s_.substr(valueStart, pos_ - valueStart));
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} fails with
      // "expected string".
      if (Take(',')) continue;
      if (Take('}')) return End();
      return Fail("expected , or }");
    }
  }

  std::string error;

  // Decodes a JSON string literal starting at pos_.
  bool String(std::string* out) {
    if (!Take('"')) return Fail("expected string");
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("raw control character in string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return Fail("cut escape");
      const char e = s_[pos_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return Fail("cut \\u");
          const unsigned code = std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16);
          pos_ += 4;
          // Undoes the escape for a byte outside UTF-8: 0xDCFF - 0xDC00 is the single byte 0xFF.
          // Passing it to AppendUtf8 would give three bytes instead.
          if (code >= 0xDC80 && code <= 0xDCFF) *out += static_cast<char>(code - 0xDC00);
          else AppendUtf8(*out, code);
          break;
        }
        default: return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }

 private:
  bool Value() {
    const char c = Peek();
    if (c == '"') {
      std::string ignored;
      return String(&ignored);
    }
    if (s_.compare(pos_, 4, "true") == 0) return Skip(4);
    if (s_.compare(pos_, 5, "false") == 0) return Skip(5);
    if (s_.compare(pos_, 2, "[]") == 0) return Skip(2);
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    while (pos_ < s_.size() &&
           (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) {
      ++pos_;
    }
    return pos_ > start ? true : Fail("expected value");
  }
  // The end of the text reads as NUL, which no caller passes to Take, so running out of input
  // fails like a wrong character.
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  bool Skip(size_t n) {
    pos_ += n;
    return true;
  }
  bool End() { return pos_ == s_.size() ? true : Fail("text after the object"); }
  bool Fail(const std::string& why) {
    error = why + " at " + std::to_string(pos_);
    return false;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

bool IsValidUtf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input = text;
  // One input byte yields at most one code point of four bytes, so the output cannot run out of
  // room; the extra four keep the buffer non-empty for empty text.
  std::string output(input.size() * 4 + 4, '\0');
  char* in = input.data();
  char* out = output.data();
  size_t inLeft = input.size(), outLeft = output.size();
  const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  // iconv returns -1 for a malformed sequence and also for one cut off at the end.
  return rc != static_cast<size_t>(-1) && inLeft == 0;
}

JsonLine ParseJsonLine(const std::string& text) {
  JsonLine line;
  if (!IsValidUtf8(text)) {
    line.error = "not valid UTF-8";
    return line;
  }
  Reader reader(text);
  line.ok = reader.Object(line);
  line.error = reader.error;
  return line;
}

std::vector<JsonLine> ParseJsonLines(const std::vector<std::string>& lines) {
  std::vector<JsonLine> parsed;
  for (const std::string& l : lines) parsed.push_back(ParseJsonLine(l));
  return parsed;
}

// With a repeated key the first one wins. A missing key gives a visible marker instead of an empty
// string, so a comparison in a test fails and names the key.
std::string JsonLine::operator[](const std::string& key) const {
  for (const auto& [k, v] : raw) {
    if (k != key) continue;
    if (v.empty() || v[0] != '"') return v;
    std::string decoded;
    Reader reader(v);
    reader.String(&decoded);
    return decoded;
  }
  return "<missing " + key + ">";
}

bool JsonLine::Has(const std::string& key) const {
  for (const auto& kv : raw) {
    if (kv.first == key) return true;
  }
  return false;
}

std::vector<std::string> JsonLine::Keys() const {
  std::vector<std::string> keys;
  for (const auto& kv : raw) keys.push_back(kv.first);
  return keys;
}

}  // namespace vorlane::test
