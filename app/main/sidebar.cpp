#include "app/main/sidebar.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QValidator>

#include "app/common/ui_helpers.h"
#include "app/state/preferences.h"

namespace vorlane {

namespace {

// Typed letters become lower case (also when pasted).
class LowerCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toLower();
    return Acceptable;
  }
};

}  // namespace

Sidebar::Sidebar(QWidget* content, const QIcon& historySymbol, bool backupEnabled)
    : QFrame(content), content_(content) {
  // The controls are children of the panel so that they stack above it; they are still placed
  // in content coordinates.
  setObjectName("SidebarPanel");
  setFrameShape(QFrame::StyledPanel);
  setGeometry(16, 16, 290, 648);
  auto place = [this](QWidget* w, int x, int y, int width, int height) {
    SetContentGeometry(content_, w, x, y, width, height);
  };

  backupCheckbox_ = new QCheckBox("Backup before compressing", this);
  backupCheckbox_->setObjectName("BackupCheckbox");
  backupCheckbox_->setChecked(backupEnabled);
  place(backupCheckbox_, 30, 42, 262, 22);
  connect(backupCheckbox_, &QCheckBox::clicked, this, &Sidebar::backupClicked);

  backupFolderLabel_ = new QLabel(this);
  backupFolderLabel_->setObjectName("BackupFolderLabel");
  backupFolderLabel_->setFont(UiFont(10));
  SetGray(backupFolderLabel_);
  place(backupFolderLabel_, 30, 68, 262, 18);

  selectBackupFolderButton_ = new QPushButton("Select Backup Folder...", this);
  selectBackupFolderButton_->setObjectName("SelectBackupFolderButton");
  place(selectBackupFolderButton_, 30, 90, 196, 28);
  connect(selectBackupFolderButton_, &QPushButton::clicked, this, &Sidebar::chooseFolderClicked);

  revealButton_ = new QPushButton("Reveal", this);
  revealButton_->setObjectName("RevealButton");
  revealButton_->setFont(UiFont(11));
  place(revealButton_, 232, 90, 62, 28);
  connect(revealButton_, &QPushButton::clicked, this, &Sidebar::revealClicked);

  historyButton_ = new QPushButton(historySymbol, "File History / Rollback...", this);
  historyButton_->setObjectName("HistoryButton");
  place(historyButton_, 30, 126, 196, 30);
  connect(historyButton_, &QPushButton::clicked, this, &Sidebar::historyClicked);

  exclusionsCaption_ = new QLabel("Exclude File Types (e.g. png)", this);
  exclusionsCaption_->setObjectName("ExclusionsCaption");
  exclusionsCaption_->setFont(UiFont(12));
  SetGray(exclusionsCaption_);
  place(exclusionsCaption_, 30, 166, 262, 20);

  exclusionField_ = new QLineEdit(this);
  exclusionField_->setObjectName("ExclusionField");
  exclusionField_->setMaxLength(kExclusionFieldMaxLength);
  exclusionField_->setValidator(new LowerCaseValidator(exclusionField_));
  place(exclusionField_, 30, 188, 194, 24);

  addExclusionButton_ = new QPushButton("Add", this);
  addExclusionButton_->setObjectName("AddExclusionButton");
  addExclusionButton_->setFont(UiFont(11));
  place(addExclusionButton_, 232, 188, 60, 24);
  connect(addExclusionButton_, &QPushButton::clicked, this, &Sidebar::addExclusionClicked);

  exclusionListView_ = new QListWidget(this);
  exclusionListView_->setObjectName("ExclusionListView");
  exclusionListView_->setSelectionMode(QAbstractItemView::SingleSelection);
  place(exclusionListView_, 30, 218, 262, 220);

  removeExclusionButton_ = new QPushButton("Remove Selected Exclusion", this);
  removeExclusionButton_->setObjectName("RemoveExclusionButton");
  removeExclusionButton_->setFont(UiFont(11));
  place(removeExclusionButton_, 30, 444, 262, 24);
  connect(removeExclusionButton_, &QPushButton::clicked, this, &Sidebar::removeExclusionClicked);

  dropZone_ = new QFrame(this);
  dropZone_->setObjectName("DropZone");
  dropZone_->setFrameShape(QFrame::StyledPanel);
  place(dropZone_, 30, 474, 262, 176);

  // Arrow and hint are children of the drop zone, so that a drop on them reaches it.
  dropArrow_ = new QLabel(QString(QChar(0x2B07)), dropZone_);
  dropArrow_->setObjectName("DropArrow");
  dropArrow_->setAlignment(Qt::AlignCenter);
  dropArrow_->setFont(UiFont(40, true));
  SetGray(dropArrow_);
  place(dropArrow_, 42, 500, 238, 48);

  dropHintLabel_ = new QLabel(dropZone_);
  dropHintLabel_->setObjectName("DropHintLabel");
  dropHintLabel_->setAlignment(Qt::AlignCenter);
  dropHintLabel_->setFont(UiFont(12));
  place(dropHintLabel_, 42, 554, 238, 68);
  ShowDropHint(false);
}

void Sidebar::ShowDropHint(bool queueMode) {
  dropHintLabel_->setText(queueMode
                              ? "Drop multiple files, folders, or .apps\nto add to the compression queue"
                              : "Drop a single file, folder, or .app bundle\nto inspect and convert");
}

void Sidebar::SetShown(bool shown) {
  QWidget* controls[] = {this,           backupCheckbox_,     backupFolderLabel_,
                         selectBackupFolderButton_, revealButton_, historyButton_,
                         exclusionsCaption_, exclusionField_, addExclusionButton_,
                         exclusionListView_, removeExclusionButton_, dropZone_,
                         dropArrow_,     dropHintLabel_};
  for (QWidget* w : controls) w->setVisible(shown);
}

void Sidebar::ShowBackupEnabled(bool enabled) { backupCheckbox_->setChecked(enabled); }

void Sidebar::ShowBackupFolder(const std::string& folder) {
  const QString text = Q(folder);
  backupFolderLabel_->setText(backupFolderLabel_->fontMetrics().elidedText(
      text, Qt::ElideMiddle, backupFolderLabel_->width()));
  backupFolderLabel_->setToolTip(text);
}

void Sidebar::ShowExclusions(const ExclusionList& exclusions) {
  exclusionListView_->clear();
  for (const std::string& ext : exclusions) exclusionListView_->addItem(Q("." + ext));
}

void Sidebar::SetSettingsEnabled(bool enabled) {
  QWidget* settings[] = {backupCheckbox_, selectBackupFolderButton_, revealButton_, historyButton_,
                         exclusionListView_};
  for (QWidget* w : settings) w->setEnabled(enabled);
}

void Sidebar::SetRemoveExclusionEnabled(bool enabled) {
  removeExclusionButton_->setEnabled(enabled);
}

void Sidebar::SetExclusionInputEnabled(bool enabled) {
  exclusionField_->setEnabled(enabled);
  addExclusionButton_->setEnabled(enabled);
}

std::string Sidebar::ExclusionText() const { return exclusionField_->text().toStdString(); }

void Sidebar::ClearExclusionText() { exclusionField_->clear(); }

int Sidebar::SelectedExclusionRow() const {
  const QList<QListWidgetItem*> selected = exclusionListView_->selectedItems();
  return selected.isEmpty() ? -1 : exclusionListView_->row(selected.first());
}

QWidget* Sidebar::DropZone() const { return dropZone_; }

void Sidebar::ReleaseHistorySymbol() { historyButton_->setIcon(QIcon()); }

}  // namespace vorlane
