// The sidebar of the main window: the backup setting and folder, the History button, the
// excluded file types and the drop zone. It shows what it is given and reports what the user
// does; the main window acts on it.
#pragma once

#include <QFrame>
#include <QIcon>

#include <string>

#include "engine/item.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vorlane {

class Sidebar : public QFrame {
  Q_OBJECT
 public:
  // Placed at its rectangle in `content`, the window's content area.
  Sidebar(QWidget* content, const QIcon& historySymbol, bool backupEnabled);

  // Shown or hidden with every control on it; the sidebar never moves.
  void SetShown(bool shown);

  void ShowBackupEnabled(bool enabled);
  // A long folder keeps both ends in view; the tooltip holds it whole.
  void ShowBackupFolder(const std::string& folder);
  void ShowExclusions(const ExclusionList& exclusions);
  // What the drop zone invites to drop: one item (single mode) or many (queue mode).
  void ShowDropHint(bool queueMode);

  // The settings controls of the busy rule: backup checkbox, both folder buttons, the History
  // button and the exclusion list.
  void SetSettingsEnabled(bool enabled);
  void SetRemoveExclusionEnabled(bool enabled);
  void SetExclusionInputEnabled(bool enabled);  // the exclusion field and "Add"

  std::string ExclusionText() const;
  void ClearExclusionText();
  // The selected row of the exclusion list (which the focused row need not be), or -1.
  int SelectedExclusionRow() const;

  QWidget* DropZone() const;
  void ReleaseHistorySymbol();

 signals:
  void backupClicked(bool ticked);
  void chooseFolderClicked();
  void revealClicked();
  void historyClicked();
  void addExclusionClicked();
  void removeExclusionClicked();

 private:
  QWidget* content_;
  QCheckBox* backupCheckbox_ = nullptr;
  QLabel* backupFolderLabel_ = nullptr;
  QPushButton* selectBackupFolderButton_ = nullptr;
  QPushButton* revealButton_ = nullptr;
  QPushButton* historyButton_ = nullptr;
  QLabel* exclusionsCaption_ = nullptr;
  QLineEdit* exclusionField_ = nullptr;
  QPushButton* addExclusionButton_ = nullptr;
  QListWidget* exclusionListView_ = nullptr;
  QPushButton* removeExclusionButton_ = nullptr;
  QFrame* dropZone_ = nullptr;
  QLabel* dropArrow_ = nullptr;
  QLabel* dropHintLabel_ = nullptr;
};

}  // namespace vorlane
