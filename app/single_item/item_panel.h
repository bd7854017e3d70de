// The single item in the detail area: its icon, name, path and the five value rows.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "app/state/app_state.h"

class QLabel;

namespace vorlane {

class InspectorPanel : public QWidget {
  Q_OBJECT
 public:
  // `content` is the window's content area; the panel covers its parent, the detail area.
  InspectorPanel(QWidget* content, QWidget* detailArea);

  // Rectangles from the left edge L and width R of the area right of the sidebar.
  void Layout(int left, int rightAreaWidth);

  // The values of a shown item; compressed size and savings only when it has a result.
  // `rules`: what decides the note on the item's shared data.
  void ShowItem(const CurrentItemRecord& item, const SharedDataRules& rules);
  // No item: the drop hint (which names the drop zone only while the sidebar is shown).
  void ShowNoItem(bool sidebarHidden);
  // The item's icon, or nothing when `icon` is null.
  void ShowIcon(const QPixmap& icon);

 private:
  QWidget* content_;
  QLabel* itemIcon_ = nullptr;
  QLabel* itemNameLabel_ = nullptr;
  QLabel* itemPathLabel_ = nullptr;
  QLabel* detailCaption_[5] = {};
  QLabel* detailValue_[5] = {};
  QLabel* sharedNote_ = nullptr;
  QLabel* forecastLine_ = nullptr;
};

}  // namespace vorlane
