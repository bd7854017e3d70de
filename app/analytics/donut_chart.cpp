/*
 * Paints a donut chart from a map of labels and values. The widget only stores its data; each
 * paint computes the layout anew for the current size and screen scale, so a resize leaves nothing
 * stale. Slices are drawn as full wedges from the centre, and a disc in the background colour then
 * turns the pie into a ring.
 */
#include "app/analytics/donut_chart.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/common/ui_helpers.h"
#include "app/common/window_parts.h"

namespace vorlane {

namespace {

// Text placed by the top-left corner of its line box (ascent + descent high).
void DrawTextAt(QPainter& painter, const QFont& font, const QColor& colour, QPointF topLeft,
                const QString& text) {
  painter.setFont(font);
  painter.setPen(colour);
  // drawText expects the baseline, which lies one ascent below the top of the line box.
  painter.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(font).ascent()), text);
}

double TextHeight(const QFont& font) {
  const QFontMetricsF metrics(font);
  return metrics.ascent() + metrics.descent();
}

}  // namespace

void DrawDonutChart(QPainter& painter, QSizeF size, double backingScale,
                    const std::map<std::string, int64_t>& values, int64_t centreNumber) {
  const double scale = EffectiveChartScale(backingScale);
  const QFont small = UiFont(SmallChartFontSize(scale));
  const QFont large = UiFont(LargeChartFontSize(scale), true);
  const QRectF surface(QPointF(0, 0), size);
  // "Ag" has a capital and a descender, so its tight box gives the visible height used to centre
  // legend texts on their swatches.
  const DonutChartGeometry g = LayoutDonutChart(values, centreNumber, size.width(), size.height(),
                                                backingScale, QFontMetricsF(small).tightBoundingRect("Ag").height());
  // Every return below needs a matching restore(), or the caller's painter keeps the changed
  // state.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(surface, kChartBackground);
  if (!g.hasData) {
    DrawTextAt(painter, small, kChartNoDataText, g.noDataTopLeft, kNoChartDataText);
    painter.restore();
    return;
  }
  // There are data but no slices when the surface has no width or height.
  if (g.slices.empty()) {
    painter.restore();
    return;
  }

  QPen outline(kChartOutline);
  outline.setWidthF(g.outlineWidth);
  for (size_t i = 0; i < g.slices.size(); ++i) {
    const DonutSlice& slice = g.slices[i];
    const std::vector<QPointF> points =
        SliceOutline(g.centre, g.radius, slice.startDegrees, slice.endDegrees);
    QPainterPath path(points.front());
    for (size_t p = 1; p < points.size(); ++p) path.lineTo(points[p]);
    path.closeSubpath();
    painter.fillPath(path, slice.colour);
    painter.strokePath(path, outline);

    const LegendRow& row = g.legend[i];
    // Skips only the legend row; the slice is already painted.
    if (!row.fits) continue;
    painter.fillRect(row.swatch, row.colour);
    DrawTextAt(painter, small, kChartLegendText, row.textTopLeft, row.text);
  }

  // Has to follow the slices, whose inner parts it covers, and precede the number, which it would
  // hide.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kChartBackground);
  painter.drawEllipse(g.centre, g.holeRadius, g.holeRadius);

  const QString number = QString::fromStdString(LocaleFormatCount(g.centreNumber));
  // Half the text size is taken off the centre: a number 60 wide and 26 high around (200, 150)
  // starts at (170, 137).
  const double width = QFontMetricsF(large).horizontalAdvance(number);
  DrawTextAt(painter, large, kChartCentreText,
             QPointF(g.centre.x() - width / 2, g.centre.y() - TextHeight(large) / 2), number);
  painter.restore();
}

void DonutChart::SetData(std::map<std::string, int64_t> values, int64_t centreNumber) {
  values_ = std::move(values);
  centreNumber_ = centreNumber;
  // Only schedules a repaint, so several changes in a row can end in a single paint.
  update();
}

void DonutChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawDonutChart(painter, QSizeF(size()), devicePixelRatioF(), values_, centreNumber_);
}

}  // namespace vorlane
