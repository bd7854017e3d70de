#include "app/single_item/background_forecast.h"

#include <system_error>
#include <utility>

#include "engine/examine_item.h"

namespace vorlane {

bool BackgroundForecast::Start(std::shared_ptr<const ItemStorage> gathered, int level, Done done) {
  Stop();
  stop_ = false;
  try {
    thread_ = std::thread([this, gathered = std::move(gathered), level, done = std::move(done)] {
      int64_t bytes = -1;
      const bool made = ForecastExaminedItem(*gathered, level, &stop_, &bytes);
      done(made && !stop_, bytes);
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
