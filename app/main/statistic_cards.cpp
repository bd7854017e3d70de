#include "app/main/statistic_cards.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

#include "app/common/ui_helpers.h"
#include "engine/format.h"

namespace vorlane {

namespace {

struct Card {
  const char* cardTip;
  const char* value;
  const char* valueTip;
  const char* caption;
  const char* captionTip;
  bool green;
};

const Card kCards[4] = {
    {"Total compression history entries logged", "0",
     "Total compression history entries logged", "0 Active",
     "Number of history entries currently marked as Compressed", false},
    {"Total original physical disk size across all logged history entries", "0 B",
     "Total original physical disk size across all logged history entries", "Original Data",
     "Sum of recorded original sizes", false},
    {"Total resulting physical disk size across all logged history entries", "0 B",
     "Total resulting physical disk size across all logged history entries", "Compressed Data",
     "Sum of recorded compressed/current sizes", true},
    {"Overall percentage of disk space saved: ((Original - Compressed) / Original) \u00d7 100",
     "0.0%", "Overall percentage of space saved across logged history entries", "Space Saved",
     "Percentage reduction from original to compressed size", true},
};

constexpr int kTop = 16;
constexpr int kHeight = 136;

}  // namespace

StatisticCardTexts SidebarStatisticTexts(const HistoryTotals& totals,
                                         const CountFormatter& formatCount) {
  StatisticCardTexts texts;
  texts.values[0] = formatCount(totals.entries);
  texts.captions[0] = formatCount(totals.activeEntries) + " Active Items";
  texts.values[1] = FormatByteCount(totals.originalSum);
  texts.captions[1] = "Original Data";
  texts.values[2] = FormatByteCount(totals.compressedSum);
  texts.captions[2] = "Compressed Data";
  texts.values[3] = FormatFixed(SavingsPercent(totals.originalSum, totals.compressedSum), 1) + "%";
  texts.captions[3] = "Space Savings";
  return texts;
}

StatisticCards::StatisticCards(QWidget* content, bool darkAppearance) : QWidget(content) {
  setObjectName("StatisticCards");
  const QString green = darkAppearance ? "color: rgb(66, 166, 0);" : "color: rgb(66, 119, 64);";
  for (int k = 0; k < 4; ++k) {
    card_[k] = new QFrame(this);
    card_[k]->setObjectName(QString("StatisticCard%1").arg(k + 1));
    card_[k]->setFrameShape(QFrame::StyledPanel);
    card_[k]->setToolTip(kCards[k].cardTip);

    value_[k] = new QLabel(kCards[k].value, card_[k]);
    value_[k]->setObjectName(QString("StatisticValue%1").arg(k + 1));
    value_[k]->setAlignment(Qt::AlignCenter);
    value_[k]->setFont(UiFont(21, true));
    value_[k]->setToolTip(kCards[k].valueTip);
    if (kCards[k].green) value_[k]->setStyleSheet(green);

    caption_[k] = new QLabel(kCards[k].caption, card_[k]);
    caption_[k]->setObjectName(QString("StatisticCaption%1").arg(k + 1));
    caption_[k]->setAlignment(Qt::AlignCenter);
    caption_[k]->setFont(UiFont(11));
    caption_[k]->setToolTip(kCards[k].captionTip);
  }
  Layout(320, 644);
}

void StatisticCards::Layout(int left, int rightAreaWidth) {
  const int K = std::max(90, (rightAreaWidth - 42) / 4);
  setGeometry(left, kTop, std::max(rightAreaWidth, 4 * K + 42), kHeight);
  for (int k = 0; k < 4; ++k) {
    card_[k]->setGeometry(k * (K + 14), 0, K, kHeight);
    // Value at (card x + 12, 44) and caption at (card x + 12, 94) in the content area.
    value_[k]->setGeometry(12, 44 - kTop, K - 24, 42);
    caption_[k]->setGeometry(12, 94 - kTop, K - 24, 24);
  }
}

void StatisticCards::Show(const StatisticCardTexts& texts) {
  for (int k = 0; k < 4; ++k) {
    value_[k]->setText(Q(texts.values[k]));
    caption_[k]->setText(Q(texts.captions[k]));
  }
}

}  // namespace vorlane
