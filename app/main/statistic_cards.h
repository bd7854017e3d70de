// The four statistic cards along the top of the main window: entries, original data,
// compressed data and space saved.
#pragma once

#include <QWidget>

#include <string>

#include "app/common/ui_helpers.h"
#include "history/history_queries.h"

class QFrame;
class QLabel;

namespace vorlane {

// Value and caption texts of the four cards.
struct StatisticCardTexts {
  std::string values[4];
  std::string captions[4];
};
StatisticCardTexts SidebarStatisticTexts(const HistoryTotals& totals,
                                         const CountFormatter& formatCount);

class StatisticCards : public QWidget {
  Q_OBJECT
 public:
  // The two green values are lighter on a dark appearance.
  StatisticCards(QWidget* content, bool darkAppearance);

  // Card width K = (R - 42) / 4, at least 90; card k at L + k * (K + 14).
  void Layout(int left, int rightAreaWidth);
  void Show(const StatisticCardTexts& texts);

 private:
  QFrame* card_[4] = {};
  QLabel* value_[4] = {};
  QLabel* caption_[4] = {};
};

}  // namespace vorlane
