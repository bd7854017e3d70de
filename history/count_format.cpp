#include <climits>
#include <string>
#include <vector>

#include "history/history_queries.h"

namespace vorlane {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The environment's locale, or the classic one when the environment names a locale that is
// not installed.
std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (...) {
    return std::locale::classic();
  }
}

}  // namespace

std::string FormatCountIn(int64_t value, const std::locale& locale) {
  // Digits of the magnitude, built without negating INT64_MIN.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(magnitude);

  std::string grouping;
  wchar_t separator = L',';
  if (std::has_facet<std::numpunct<wchar_t>>(locale)) {
    const auto& punct = std::use_facet<std::numpunct<wchar_t>>(locale);
    grouping = punct.grouping();
    separator = punct.thousands_sep();
  }

  // Split the digits from the right by the grouping sizes; the last size repeats, and a size
  // of 0 or CHAR_MAX ends grouping.
  std::vector<std::string> groups;
  size_t end = digits.size();
  size_t g = 0;
  while (end > 0) {
    int size = g < grouping.size() ? grouping[g] : (grouping.empty() ? 0 : grouping.back());
    if (size <= 0 || size == CHAR_MAX || static_cast<size_t>(size) >= end) {
      groups.push_back(digits.substr(0, end));
      break;
    }
    groups.push_back(digits.substr(end - size, size));
    end -= size;
    if (g < grouping.size()) ++g;
  }

  std::string text = value < 0 ? "-" : "";
  for (size_t i = groups.size(); i-- > 0;) {
    text += groups[i];
    if (i > 0) AppendUtf8(text, static_cast<char32_t>(separator));
  }
  return text;
}

std::string FormatCount(int64_t value) {
  // Made once: building a named locale costs far more than formatting one number.
  static const std::locale locale = UserLocale();
  return FormatCountIn(value, locale);
}

}  // namespace vorlane
