/*
 * Runs forecasts one after another on a worker thread that shares the atomic stop_ flag with its
 * owner; both callbacks run on that thread, so calling Start or Stop from one would make the
 * thread join itself.
 */
#include "app/common/background_forecast.h"

#include <string>
#include <system_error>
#include <utility>

#include "engine/estimate.h"

namespace vorlane {

bool BackgroundForecast::Start(std::vector<std::shared_ptr<const ItemStorage>> items, int level,
                               Made made, Ended ended) {
  Stop();
  // Cleared after Stop has joined the old thread; any earlier, the old loop could miss its stop.
  stop_ = false;
  try {
    thread_ = std::thread([this, items = std::move(items), level, made = std::move(made),
                           ended = std::move(ended)] {
      for (size_t i = 0; i < items.size() && !stop_; ++i) {
        CompressionEstimate estimate;
        std::string error;
        // A failed estimate is skipped, so its index gets no made call.
        if (EstimateGatheredFiles(*items[i], level, &estimate, &error, &stop_) && !stop_)
          made(i, estimate.afterBytes);
      }
      ended();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void BackgroundForecast::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorlane
