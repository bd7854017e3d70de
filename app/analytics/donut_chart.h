// One donut chart of the Analytics window: a canvas that draws its entries as slices around a
// hole holding the centre number, with a legend on the right.
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <string>

#include "app/analytics/donut_chart_geometry.h"

class QPainter;

namespace vorlane {

// Draws a chart on a surface of the given size in drawing units (`backingScale` as the screen
// reports it). The texts use the system font; a font that does not load leaves its texts out.
void DrawDonutChart(QPainter& painter, QSizeF size, double backingScale,
                    const std::map<std::string, int64_t>& values, int64_t centreNumber);

class DonutChart : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // New data; the chart is drawn again.
  void SetData(std::map<std::string, int64_t> values, int64_t centreNumber);
  const std::map<std::string, int64_t>& Values() const { return values_; }
  int64_t CentreNumber() const { return centreNumber_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::map<std::string, int64_t> values_;
  int64_t centreNumber_ = 0;
};

}  // namespace vorlane
