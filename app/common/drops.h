// Dropped files arrive as one text with the paths separated by line feeds, as the file manager's
// URL lists are turned into it here.
#pragma once

#include <QObject>
#include <QString>

#include <string>
#include <vector>

class QMimeData;

namespace vorlane {

// Turns files dropped from the file manager on the watched controls into the path text.
class PathDropFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Lets `target` take drops (for a list or table, pass its viewport).
  void Watch(QWidget* target);
 signals:
  void pathsDropped(const QString& text);
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Local files of a drop as the line-feed separated path text; plain text when the drop carries no
// file URLs; empty when it carries neither.
QString DroppedPathText(const QMimeData* mime);

// Single mode takes the first non-empty field (spaces trimmed, trailing "/" removed); it is the
// item only when it is an absolute path, else the drop means nothing.
std::string FirstDroppedItem(const std::string& text);

// Queue mode takes every non-empty field that is an absolute path, in order.
std::vector<std::string> AbsoluteDroppedPaths(const std::string& text);

// Command-line arguments as a drop: relative paths are taken from the current directory.
QString CommandLinePathText(const QStringList& arguments);
// The same for the arguments' own bytes: a name that is not UTF-8 (possible on Linux, where a file
// manager passes it as it is) reaches the item unchanged.
std::string CommandLinePathBytes(const std::vector<std::string>& arguments);

}  // namespace vorlane
