// The forecast of the item shown, made on a thread of its own once the item is shown: reading a
// sample of every file of a large folder takes far longer than walking it, and the user need not
// wait for it before pressing Compress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "engine/measure.h"

namespace vorlane {

class BackgroundForecast {
 public:
  // Called on the forecast's thread as it ends: made is false when the forecast failed or was
  // stopped.
  using Done = std::function<void(bool made, int64_t bytes)>;

  BackgroundForecast() = default;
  ~BackgroundForecast() { Stop(); }
  BackgroundForecast(const BackgroundForecast&) = delete;
  BackgroundForecast& operator=(const BackgroundForecast&) = delete;

  // Forecasts the files an inspection gathered at `level`; a forecast still running is stopped
  // first. False when no thread could be started (`done` is then not called).
  bool Start(std::shared_ptr<const ItemStorage> gathered, int level, Done done);
  // Stops a running forecast and waits for its thread (at most one sample's compression).
  void Stop();

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace vorlane
