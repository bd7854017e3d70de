/*
 * Converts drops and command-line arguments into text with one path per line, and picks absolute
 * paths out of such text. Both readers split with Fields, trim spaces, skip blank fields and then
 * strip trailing slashes; they differ in taking one item or all.
 */
#include "app/dropped_paths.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "engine/paths.h"

namespace vorlane {

namespace {

// Removes the space character alone, so tabs stay. For a text of spaces begin meets end and the
// result is empty.
std::string TrimSpaces(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && s[begin] == ' ') ++begin;
  while (end > begin && s[end - 1] == ' ') --end;
  return s.substr(begin, end - begin);
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  // With <= an empty text still yields one empty field, as does the end of a text that closes with
  // a line feed.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace

QString DroppedPathText(const QMimeData* mime) {
  if (!mime) return {};
  QStringList paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (!paths.isEmpty()) return paths.join('\n');
  if (mime->hasText()) return mime->text();
  return {};
}

std::string FirstDroppedItem(const std::string& text) {
  for (const std::string& field : Fields(text)) {
    const std::string trimmed = TrimSpaces(field);
    if (trimmed.empty()) continue;
    // Stripped after trimming, since in "/a/ " the slash is not last until the space is gone.
    const std::string path = StripTrailingSlashes(trimmed);
    // Returns on the first field that is not blank: "notes\n/tmp/a" gives nothing, whereas
    // AbsoluteDroppedPaths would still take "/tmp/a".
    return !path.empty() && path[0] == '/' ? path : std::string();
  }
  return {};
}

std::vector<std::string> AbsoluteDroppedPaths(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& field : Fields(text)) {
    const std::string trimmed = TrimSpaces(field);
    if (trimmed.empty()) continue;
    const std::string path = StripTrailingSlashes(trimmed);
    if (!path.empty() && path[0] == '/') paths.push_back(path);
  }
  return paths;
}

QString CommandLinePathText(const QStringList& arguments) {
  QStringList paths;
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    // Relative names are resolved against the current directory without checking that the file
    // exists.
    paths << QFileInfo(argument).absoluteFilePath();
  }
  return paths.join('\n');
}

}  // namespace vorlane
