// Item icons for the detail area, cached by type: every application bundle has its own icon,
// while all files with one extension, all folders and all files without extension share one.
// At most 64 images, the least recently used goes first. Main thread only.
#pragma once

#include <QImage>

#include <memory>
#include <string>

#include "app/state/app_state.h"

namespace vorlane {

inline constexpr int kIconSize = 144;
inline constexpr size_t kIconCacheLimit = 64;

// "app:" + path for an application bundle, else "." + type label; then "@144".
std::string IconCacheKey(const std::string& path, const std::string& typeLabel);

// The platform's icon for the item (the icon theme's icon for its type on Linux, else a generic
// file or folder icon) drawn into a transparent 144 x 144 image; a null image when there is none.
QImage RenderItemIcon(const std::string& path, bool isFolder);

// The item's icon: the cached image (now the most recently used), else a new rendering stored
// in the cache; null when no icon can be drawn. Takes uiStateLock and iconCacheLock, in that
// order, since storing may free the image the shown item holds.
std::shared_ptr<const QImage> CachedItemIcon(AppState& state, const std::string& path,
                                             const std::string& typeLabel, bool isFolder);

// Stores `image` under `key` as the most recently used, first freeing the least recently used
// image when the cache is full (and taking it from the shown item when it is the one shown).
void StoreIcon(AppState& state, const std::string& key, std::shared_ptr<const QImage> image);

// Frees every image (shutdown); the shown item loses its icon.
void FreeIconCache(AppState& state);

}  // namespace vorlane
