#include "engine/format.h"

namespace vorlane {

std::string FormatByteCount(int64_t) { return "0 B"; }  // TODO(engine-inspect)

double SavingsPercent(int64_t before, int64_t after) {
  if (before <= 0 || after < 0 || before - after <= 0) return 0.0;
  return static_cast<double>(before - after) * 100.0 / static_cast<double>(before);
}

std::string FormatFixed(double, int) { return {}; }  // TODO(engine-inspect)

}  // namespace vorlane
