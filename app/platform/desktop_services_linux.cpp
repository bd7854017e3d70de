// The desktop services on Linux, through Qt and the freedesktop icon theme.
#include "app/platform/desktop_services.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPalette>
#include <QStyle>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorlane::desktop {

namespace {

// The icon theme by type first (the file manager's icon), then Qt's provider, then the style's
// generic file or folder.
QIcon PlatformItemIcon(const std::string& path, bool isFolder) {
  const QFileInfo info(QString::fromStdString(path));
  if (!isFolder) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (!icon.isNull()) return icon;
  }
  QIcon icon = QFileIconProvider().icon(info);
  if (!icon.isNull()) return icon;
  return QApplication::style()->standardIcon(isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

}  // namespace

void Beep() { QApplication::beep(); }

// Linux has no numbered system sounds; the alerts themselves still beep.
void PlaySystemSound(int) {}

// Dark when the window background is darker than its text.
bool IsDarkAppearance() {
  const QPalette palette = QApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QImage ItemIconImage(const std::string& path, bool isFolder, int size) {
  const QIcon icon = PlatformItemIcon(path, isFolder);
  if (icon.isNull()) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  QPainter painter(&image);
  if (!painter.isActive()) return {};
  icon.paint(&painter, QRect(0, 0, size, size));
  return image;
}

// The settings file is the whole domain here; clearing the settings removed it.
void RemovePreferenceDomain() {}

ProgramToStart ProgramToRelaunch() { return {QCoreApplication::applicationFilePath(), false}; }

void GiveMemoryBack() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vorlane::desktop
