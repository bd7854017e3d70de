#include "engine/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vorlane {

namespace {

// Digits of `scaled` / 10^decimals with the trailing zeros of the fraction dropped.
std::string DecimalText(unsigned __int128 scaled, int decimals) {
  unsigned __int128 divisor = 1;
  for (int i = 0; i < decimals; ++i) divisor *= 10;
  const auto whole = static_cast<unsigned long long>(scaled / divisor);
  auto fraction = static_cast<unsigned long long>(scaled % divisor);
  std::string text = std::to_string(whole);
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  digits.insert(0, static_cast<size_t>(decimals) - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

}  // namespace

// Negative counts (a size that grew, say) read like positive ones with a leading "-".
std::string FormatByteCount(int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  // Magnitude without overflow for INT64_MIN.
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(bytes + 1)) + 1 : static_cast<uint64_t>(bytes);
  const std::string sign = negative ? "-" : "";
  if (magnitude == 1) return sign + "1 byte";
  if (magnitude < 1000) return sign + std::to_string(magnitude) + " bytes";

  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int kDecimals[] = {0, 1, 2, 2, 2, 2};
  unsigned __int128 unit = 1000;
  for (int u = 0; u < 6; ++u, unit *= 1000) {
    unsigned __int128 pow10 = 1;
    for (int i = 0; i < kDecimals[u]; ++i) pow10 *= 10;
    // Round half up in integers: no binary fraction can tip a boundary.
    const unsigned __int128 scaled = (magnitude * pow10 * 2 + unit) / (unit * 2);
    // 999,999 bytes round to 1,000 KB: that is shown as 1 MB instead.
    if (scaled >= 1000 * pow10 && u < 5) continue;
    return sign + DecimalText(scaled, kDecimals[u]) + " " + kUnits[u];
  }
  return "0 B";  // not reached: int64 ends below 10 EB
}

double SavingsPercent(int64_t before, int64_t after) {
  if (before <= 0 || after < 0 || before - after <= 0) return 0.0;
  return static_cast<double>(before - after) * 100.0 / static_cast<double>(before);
}

std::string FormatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 100) decimals = 100;
  char buffer[512];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  std::string text(buffer, end);
  // A value that rounds to zero shows no sign: "-0.0" would read as a loss.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace vorlane
