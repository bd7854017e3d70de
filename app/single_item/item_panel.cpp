/*
 * Shows one item's details in labels that are made once and refilled in place. The constructor
 * builds the labels, Layout places them, and ShowItem or ShowNoItem then overwrites each text that
 * varies, so nothing of an earlier item stays behind. The panel keeps no record of the item, so a
 * changed record shows only after another call. The icon is set apart from the texts, through
 * ShowIcon.
 */
#include "app/single_item/item_panel.h"

#include <QLabel>

#include "app/common/ui_helpers.h"
#include "app/single_item/item_checks.h"
#include "engine/format.h"
#include "engine/shared_data.h"

namespace vorlane {

InspectorPanel::InspectorPanel(QWidget* content, QWidget* detailArea)
    : QWidget(detailArea), content_(content) {
  setObjectName("InspectorPanel");
  setGeometry(detailArea->rect());

  itemIcon_ = new QLabel(this);
  itemIcon_->setObjectName("ItemIcon");
  itemIcon_->setAlignment(Qt::AlignCenter);

  itemNameLabel_ = new QLabel("No file selected", this);
  itemNameLabel_->setObjectName("ItemNameLabel");
  itemNameLabel_->setFont(UiFont(18, true));
  itemNameLabel_->setWordWrap(true);

  // Top alignment keeps a short path close under the name instead of centred in its taller box.
  itemPathLabel_ = new QLabel(this);
  itemPathLabel_->setObjectName("ItemPathLabel");
  itemPathLabel_->setFont(UiFont(12));
  itemPathLabel_->setWordWrap(true);
  itemPathLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetGray(itemPathLabel_);

  // The order is fixed: ShowItem and ShowNoItem write the values by index, with 4 as the status
  // row.
  static const char* captions[5] = {"Creation Date:", "Original Size:", "Compressed Size:",
                                    "Compressed % Savings:", "Status"};
  for (int i = 0; i < 5; ++i) {
    detailCaption_[i] = new QLabel(captions[i], this);
    detailCaption_[i]->setObjectName(QString("DetailCaption%1").arg(i + 1));
    detailCaption_[i]->setFont(UiFont(13));
    detailValue_[i] = new QLabel(i == 4 ? QString("Idle") : EmDash(), this);
    detailValue_[i]->setObjectName(QString("DetailValue%1").arg(i + 1));
    detailValue_[i]->setFont(UiFont(13));
  }
  // The forecast of the size after compression, under the details until the real size is known.
  forecastLine_ = new QLabel(this);
  forecastLine_->setObjectName("ForecastLine");
  forecastLine_->setFont(UiFont(13));
  // Data shared with snapshots or copies, told under the details when the item has any.
  sharedNote_ = new QLabel(this);
  sharedNote_->setObjectName("SharedDataNote");
  sharedNote_->setFont(UiFont(12));
  sharedNote_->setWordWrap(true);
  SetGray(sharedNote_);
  Layout(320, 644);
}

// Boxes end 16 short of the area's right edge, L + R: with L = 320 and R = 644 a value starts at
// 501, is 447 wide and ends at 948.
void InspectorPanel::Layout(int L, int R) {
  setGeometry(parentWidget()->rect());
  auto place = [this](QWidget* w, int x, int y, int width, int height) {
    SetContentGeometry(content_, w, x, y, width, height);
  };
  place(itemIcon_, L + 16, 212, 112, 144);
  place(itemNameLabel_, L + 176, 214, R - 192, 54);
  place(itemPathLabel_, L + 176, 272, R - 192, 74);
  for (int i = 0; i < 5; ++i) {
    // Rows are 24 apart, from 370 to 466; the forecast line takes the next step, 490, and the
    // shared-data note starts at 518.
    const int y = 370 + 24 * i;
    place(detailCaption_[i], L + 16, y, 165, 20);
    place(detailValue_[i], L + 181, y, R - 197, 20);
  }
  place(forecastLine_, L + 16, 370 + 24 * 5, R - 32, 20);
  place(sharedNote_, L + 16, 370 + 24 * 6 + 4, R - 32, 36);
}

namespace {

// The first case that fits gives the note, so data that would be shared again is told as such even
// for a file shared whole. Empty without shared data or once there is a result.
std::string SharedNoteOf(const CurrentItemRecord& item, const SharedDataRules& rules) {
  if (!item.shared.Any() || item.hasResult) return {};
  if (DecideSharedData(rules, item.isFolder, item.shared, item.sharedReach).reshared)
    return kWouldReshareText;
  if (!item.isFolder && item.shared.wholeFiles > 0) return kSharedFileText;
  return SharedDataNote(item.shared.files, SharedDataFate::WouldBeLeft);
}

}  // namespace

void InspectorPanel::ShowItem(const CurrentItemRecord& item, const SharedDataRules& rules) {
  itemNameLabel_->setText(Q(item.name));
  itemPathLabel_->setText(Q(item.path));
  itemPathLabel_->setToolTip(Q(item.path));
  detailValue_[0]->setText(Q(item.creationDate));
  detailValue_[1]->setText(Q(FormatByteCount(item.originalSize)));
  // hasResult decides, not the number: a failed compression also fills in compressedSize and
  // savedPct.
  detailValue_[2]->setText(item.hasResult ? Q(FormatByteCount(item.compressedSize)) : EmDash());
  // The forecast stands beside the size it foretells until the real one is known.
  detailValue_[2]->setToolTip(!item.hasResult && item.forecastBytes >= 0
                                  ? Q(ForecastText(item.originalSize, item.forecastBytes))
                                  : QString());
  forecastLine_->setText(!item.hasResult && item.forecastBytes >= 0
                             ? Q(ForecastLine(item.originalSize, item.forecastBytes))
                             : QString());
  detailValue_[3]->setText(item.hasResult ? Q(FormatFixed(item.savedPct, 1) + "%") : EmDash());
  detailValue_[4]->setText(Q(item.status));
  sharedNote_->setText(Q(SharedNoteOf(item, rules)));
}

void InspectorPanel::ShowNoItem(bool sidebarHidden) {
  itemNameLabel_->setText("No file selected");
  itemPathLabel_->setText(
      sidebarHidden
          ? "Drop a file, folder, or .app bundle onto this detail area (or show the sidebar)"
          : "Drop a single file, folder, or .app bundle onto the drop zone or detail area");
  itemPathLabel_->setToolTip(QString());
  // Stops before row 4, the status, which reads "Idle" rather than a dash.
  for (int i = 0; i < 4; ++i) detailValue_[i]->setText(EmDash());
  detailValue_[2]->setToolTip(QString());
  forecastLine_->clear();
  detailValue_[4]->setText("Idle");
  sharedNote_->clear();
}

void InspectorPanel::ShowIcon(const QPixmap& icon) { itemIcon_->setPixmap(icon); }

}  // namespace vorlane
