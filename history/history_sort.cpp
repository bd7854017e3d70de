#include <algorithm>
#include <cwctype>

#include "history/history_queries.h"

namespace vorlane {

namespace {

// Appends the UTF-16 code units of a UTF-8 text. A byte that does not start a valid sequence
// stands for itself, so that every text still has a definite place in the order.
std::u16string ToUtf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid || c > 0x10FFFF) {
      units.push_back(lead);
      i += 1;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return units;
}

// The text of a text column; any column without a text of its own sorts by file type.
const std::string& TextOf(const HistoryRecord& row, int column) {
  switch (column) {
    case kSortFileName: return row.fileName;
    case kSortStatus: return row.status;
    case kSortCompressionDate: return row.compressionDate;
    default: return row.fileType;
  }
}

template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// <0 when a sorts before b in ascending order of the column alone.
int CompareColumn(const HistoryRecord& a, const HistoryRecord& b, int column) {
  switch (column) {
    case kSortOriginalSize: return CompareValues(a.originalSize, b.originalSize);
    case kSortCompressedSize: return CompareValues(a.compressedSize, b.compressedSize);
    case kSortPercentage: return CompareValues(a.compressionPct, b.compressionPct);
    default: return CompareTextsIgnoringCase(TextOf(a, column), TextOf(b, column));
  }
}

}  // namespace

int CompareTextsIgnoringCase(std::string_view a, std::string_view b) {
  const std::u16string ua = ToUtf16(a);
  const std::u16string ub = ToUtf16(b);
  const size_t n = std::min(ua.size(), ub.size());
  for (size_t i = 0; i < n; ++i) {
    const long la = static_cast<long>(std::towlower(ua[i]));
    const long lb = static_cast<long>(std::towlower(ub[i]));
    if (la != lb) return la < lb ? -1 : 1;
  }
  return CompareValues(ua.size(), ub.size());
}

void SortHistoryRows(std::vector<HistoryRecord>& rows, int sortColumn, bool ascending) {
  // Equal values put the higher id first in both directions, which makes the order total.
  std::sort(rows.begin(), rows.end(), [&](const HistoryRecord& a, const HistoryRecord& b) {
    const int c = CompareColumn(a, b, sortColumn);
    if (c != 0) return ascending ? c < 0 : c > 0;
    return a.id > b.id;
  });
}

}  // namespace vorlane
