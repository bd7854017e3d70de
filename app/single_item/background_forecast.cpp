#include "app/single_item/background_forecast.h"

#include <string>
#include <system_error>
#include <utility>

#include "engine/estimate.h"

namespace vorlane {

bool BackgroundForecast::Start(std::shared_ptr<const ItemStorage> gathered, int level, Done done) {
  Stop();
  stop_ = false;
  try {
    thread_ = std::thread([this, gathered = std::move(gathered), level, done = std::move(done)] {
      CompressionEstimate estimate;
      std::string error;
      const bool made = EstimateGatheredFiles(*gathered, level, &estimate, &error, &stop_);
      done(made && !stop_, estimate.afterBytes);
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
