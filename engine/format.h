// Number texts shared by both programs.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

// Short human-readable size in the file style: SI (1000-based) units, "Zero KB" for 0, "1 byte",
// "N bytes" below 1000, KB without decimals, MB with one, GB and above with up to two (no
// trailing zeros), "." as the decimal mark. MB drop a trailing ".0" too ("2 MB"), and a count
// that rounds up to 1000 of a unit moves to the next unit (999,999 bytes: "1 MB"). A negative
// count reads as its magnitude with a leading "-".
std::string FormatByteCount(int64_t bytes);

// (before - after) * 100 / before; 0 when before <= 0, after < 0 or the difference <= 0.
double SavingsPercent(int64_t before, int64_t after);

// Fixed notation rounded to the nearest with exactly `decimals` decimals and "." as the mark.
std::string FormatFixed(double value, int decimals);

}  // namespace vorlane
