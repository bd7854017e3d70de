// What the windows opened from the main window (History, Analytics) need of it, so that they
// depend on this and not on the window itself.
#pragma once

class QWidget;

namespace vorlane {

class WorkerEventReceivers;

class MainWindowLink {
 public:
  // The parent of the windows shown as its window-modal dialogs.
  virtual QWidget* Widget() = 0;
  virtual void RefreshSidebarStatistics() = 0;
  virtual void RefreshDetailArea() = 0;
  virtual void BringToFront() = 0;
  // The controllers that take the workers' events; a window that starts work adds itself.
  virtual WorkerEventReceivers& WorkerReceivers() = 0;

 protected:
  ~MainWindowLink() = default;
};

}  // namespace vorlane
