/*
 * Turns drops and command-line arguments into one text with a path per line, and reads paths back
 * out of such text. PathDropFilter catches the drag events of watched widgets and emits what
 * DroppedPathText makes of the drop. FirstDroppedItem and AbsoluteDroppedPaths both split a text
 * with Fields, skip blank fields and accept absolute paths. CommandLinePathBytes works on bytes so
 * that a name that is not UTF-8 keeps its own.
 */
#include "app/common/drops.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <limits.h>
#include <unistd.h>

#include "engine/paths.h"
#include "engine/base/text.h"

namespace vorlane {

namespace {

bool AcceptsPaths(const QMimeData* mime) {
  return mime && (mime->hasUrls() || mime->hasText());
}

// Keeps empty fields: "a\n\nb" gives "a", "" and "b". Because the loop runs while start <= size,
// an empty text gives one empty field and a final line feed adds one, so callers must skip blanks.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace

void PathDropFilter::Watch(QWidget* target) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

bool PathDropFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Valid for both events, since QDragEnterEvent derives from QDragMoveEvent.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Returning false leaves the event to the widget's own handling.
      if (!AcceptsPaths(drag->mimeData())) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString text = DroppedPathText(drop->mimeData());
      drop->acceptProposedAction();
      emit pathsDropped(text);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

QString DroppedPathText(const QMimeData* mime) {
  if (!mime) return {};
  QStringList paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  // One local file is enough to decide: other URLs and the plain text are then ignored.
  if (!paths.isEmpty()) return paths.join('\n');
  if (mime->hasText()) return mime->text();
  return {};
}

std::string FirstDroppedItem(const std::string& text) {
  for (const std::string& field : Fields(text)) {
    if (TrimSpaces(field).empty()) continue;
    // By its exact name when something has it (a file manager passes "notes " with its space),
    // else without the spaces around it (a pasted path).
    const std::string path = ExactItemPath(field);
    // The first field that is not blank settles the result; if its path is not absolute, later
    // fields are not tried.
    return !path.empty() && path[0] == '/' ? path : std::string();
  }
  return {};
}

std::vector<std::string> AbsoluteDroppedPaths(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& field : Fields(text)) {
    if (TrimSpaces(field).empty()) continue;
    // By its exact name when something has it (a file manager passes "notes " with its space),
    // else without the spaces around it (a pasted path).
    const std::string path = ExactItemPath(field);
    if (!path.empty() && path[0] == '/') paths.push_back(path);
  }
  return paths;
}

QString CommandLinePathText(const QStringList& arguments) {
  std::vector<std::string> bytes;
  for (const QString& argument : arguments) bytes.push_back(argument.toStdString());
  return QString::fromStdString(CommandLinePathBytes(bytes));
}

std::string CommandLinePathBytes(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    const QString decoded = QString::fromStdString(argument);
    std::string path;
    // Decoding replaces invalid UTF-8, so the round trip changes such a name: the single byte FF
    // comes back as the three bytes EF BF BD. Only a name that survives it may go through
    // QFileInfo.
    if (decoded.toStdString() == argument) {
      path = QFileInfo(decoded).absoluteFilePath().toStdString();
    } else if (argument[0] == '/') {
      path = argument;
    } else {
      char folder[PATH_MAX];
      // Joined by hand to keep the bytes; if getcwd fails, the argument lands directly under "/".
      path = std::string(getcwd(folder, sizeof folder) ? folder : "") + "/" + argument;
    }
    text += (text.empty() ? "" : "\n") + path;
  }
  return text;
}

}  // namespace vorlane
