/*
 * An event filter on the application object passes the path of a file-open event to the main
 * window as a drop. The filter is a child of the window, so Qt deletes it, and ends the filtering,
 * together with the window.
 */
#include "app/open_documents.h"

#include <QCoreApplication>
#include <QFileOpenEvent>

#include "app/common/drops.h"
#include "app/main/main_window.h"

namespace vorlane {

namespace {

class OpenDocumentsFilter : public QObject {
 public:
  explicit OpenDocumentsFilter(MainWindow* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FileOpen) return QObject::eventFilter(watched, event);
    const QString file = static_cast<QFileOpenEvent*>(event)->file();
    if (!file.isEmpty()) window_->HandleDroppedPaths(CommandLinePathText({file}));
    // The event counts as handled even when it carried no file path.
    return true;
  }

 private:
  MainWindow* window_;
};

}  // namespace

void RouteOpenDocuments(MainWindow* window) {
  if (QCoreApplication* app = QCoreApplication::instance())
    app->installEventFilter(new OpenDocumentsFilter(window));
}

}  // namespace vorlane
