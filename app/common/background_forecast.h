// Forecasts made on a thread of their own once the items are shown: reading a sample of every
// file of a large folder takes far longer than walking it, and the user need not wait for it
// before pressing Compress.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/measure.h"

namespace vorlane {

class BackgroundForecast {
 public:
  // Called on the forecast's thread as the forecast of items[index] is made.
  using Made = std::function<void(size_t index, int64_t bytes)>;
  // Called on the forecast's thread as it ends, made, failed or stopped.
  using Ended = std::function<void()>;

  BackgroundForecast() = default;
  ~BackgroundForecast() { Stop(); }
  BackgroundForecast(const BackgroundForecast&) = delete;
  BackgroundForecast& operator=(const BackgroundForecast&) = delete;

  // Forecasts, one after the other, the files each inspection gathered at `level`; a forecast
  // still running is stopped first. False when no thread could be started (nothing is called).
  bool Start(std::vector<std::shared_ptr<const ItemStorage>> items, int level, Made made,
             Ended ended);
  // Stops a running forecast and waits for its thread (at most one sample's compression).
  void Stop();

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace vorlane
