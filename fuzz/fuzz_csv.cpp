// The CSV line of any history row (texts of any bytes, any numbers): read back by a strict
// RFC 4180 reader it is one record of eleven cells that give every text back, and no text cell
// starts the way a spreadsheet formula does.
#include <cstring>

#include "engine/format.h"
#include "fuzz/fuzz_support.h"
#include "history/history_queries.h"

using namespace vorlane;
using namespace vorlane::fuzz;

namespace {

// Reads one record from `text` (which ends with its line feed): false when the text is not
// exactly one well-formed record.
bool ReadRecord(const std::string& text, std::vector<std::string>* cells) {
  cells->assign(1, "");
  size_t i = 0;
  while (i < text.size()) {
    std::string& cell = cells->back();
    if (cell.empty() && text[i] == '"') {  // a quoted cell: up to the lone closing quote
      ++i;
      while (true) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += text[i++];
      }
      if (i >= text.size() || (text[i] != ',' && text[i] != '\n')) return false;
    }
    if (text[i] == ',') {
      cells->emplace_back();
      ++i;
    } else if (text[i] == '\n') {
      return i + 1 == text.size();  // the record ends with the text
    } else if (text[i] == '"' || text[i] == '\r') {
      return false;  // a quote or CR inside an unquoted cell
    } else {
      cell += text[i++];
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four numbers first, then the seven texts separated by NUL bytes.
  constexpr size_t kNumbers = 4 * sizeof(int64_t);
  HistoryRecord row;
  row.id = Int64At(data, size, 0);
  row.originalSize = Int64At(data, size, 8);
  row.compressedSize = Int64At(data, size, 16);
  row.compressionPct = static_cast<double>(Int64At(data, size, 24)) / 1000.0;
  const std::vector<std::string> texts =
      size > kNumbers ? SplitFields(data + kNumbers, size - kNumbers, 7)
                      : std::vector<std::string>{};
  std::string* fields[] = {&row.fileName, &row.fullPath,   &row.creationDate, &row.compressionDate,
                           &row.fileType, &row.backupPath, &row.status};
  for (size_t i = 0; i < texts.size(); ++i) *fields[i] = texts[i];
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string line = CsvLine(row) + "\n";
  std::vector<std::string> cells;
  Check(ReadRecord(line, &cells), "the line is exactly one CSV record", input);
  Check(cells.size() == 11, "the record has eleven cells", input);
  const int textCells[] = {1, 2, 3, 4, 8, 9, 10};
  for (size_t i = 0; i < 7; ++i) {
    const std::string& original = *fields[i];
    const std::string& cell = cells[static_cast<size_t>(textCells[i])];
    Check(cell == (LooksLikeFormula(original) ? "'" + original : original),
          "each text cell reads back as written (with ' before a formula)", input);
    Check(!LooksLikeFormula(cell), "no text cell starts like a formula", input);
  }
  Check(cells[0] == std::to_string(row.id) && cells[5] == std::to_string(row.originalSize) &&
            cells[6] == std::to_string(row.compressedSize),
        "the integer cells are the plain integers", input);
  Check(cells[7] == FormatFixed(row.compressionPct, 2), "the percentage has two decimals", input);
  return 0;
}
