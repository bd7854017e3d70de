#include "app/single_item/icon_cache.h"

#include <algorithm>

#include "app/platform/desktop_services.h"

namespace vorlane {

namespace {

// Takes the image from the shown item when it is the one being freed.
void ForgetShownIcon(AppState& state, const std::shared_ptr<const QImage>& image) {
  std::lock_guard<std::recursive_mutex> lock(state.uiStateLock);
  if (state.currentItem.icon.lock() == image) state.currentItem.icon.reset();
}

}  // namespace

std::string IconCacheKey(const std::string& path, const std::string& typeLabel) {
  const std::string base = typeLabel == "app" ? "app:" + path : "." + typeLabel;
  return base + "@" + std::to_string(kIconSize);
}

QImage RenderItemIcon(const std::string& path, bool isFolder) {
  return desktop::ItemIconImage(path, isFolder, kIconSize);
}

void StoreIcon(AppState& state, const std::string& key, std::shared_ptr<const QImage> image) {
  std::lock_guard<std::recursive_mutex> uiLock(state.uiStateLock);
  std::lock_guard<std::recursive_mutex> lock(state.iconCacheLock);
  IconCache& cache = state.iconCache;
  if (cache.images.size() > kIconCacheLimit - 1 && !cache.keys.empty()) {
    const std::string oldest = cache.keys.front();
    ForgetShownIcon(state, cache.images[oldest]);
    cache.images.erase(oldest);
    cache.keys.pop_front();
  }
  cache.keys.remove(key);
  cache.keys.push_back(key);
  cache.images[key] = std::move(image);
}

std::shared_ptr<const QImage> CachedItemIcon(AppState& state, const std::string& path,
                                             const std::string& typeLabel, bool isFolder) {
  std::lock_guard<std::recursive_mutex> uiLock(state.uiStateLock);
  std::lock_guard<std::recursive_mutex> lock(state.iconCacheLock);
  IconCache& cache = state.iconCache;
  const std::string key = IconCacheKey(path, typeLabel);
  if (auto found = cache.images.find(key); found != cache.images.end()) {
    if (found->second && !found->second->isNull()) {
      cache.keys.splice(cache.keys.end(), cache.keys,
                        std::find(cache.keys.begin(), cache.keys.end(), key));
      return found->second;
    }
    cache.images.erase(found);
    cache.keys.remove(key);
  }
  QImage rendered = RenderItemIcon(path, isFolder);
  if (rendered.isNull()) return nullptr;
  auto image = std::make_shared<const QImage>(std::move(rendered));
  StoreIcon(state, key, image);
  return image;
}

void FreeIconCache(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.iconCacheLock);
  {
    std::lock_guard<std::recursive_mutex> uiLock(state.uiStateLock);
    state.currentItem.icon.reset();
  }
  state.iconCache.images.clear();
  state.iconCache.keys.clear();
}

}  // namespace vorlane
