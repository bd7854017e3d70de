/*
 * Computes the layout of a donut chart without painting anything. LayoutDonutChart filters and
 * sorts the values, merges the smallest into one slice when there are too many, then walks the
 * entries once, giving each an arc and a legend row. Angles and percentages come from the same
 * share, so ring and legend agree. The result is returned early, with only part of its fields set,
 * when there are no data or no surface.
 */
#include "app/analytics/donut_chart_geometry.h"

#include <algorithm>
#include <cmath>

#include "engine/format.h"

namespace vorlane {

namespace {

constexpr double kLegendFirstRowY = 36;
constexpr double kLegendRowStep = 22;
constexpr double kSwatchSize = 14;
constexpr double kLegendBottomMargin = 12;
constexpr int kLegendTextLimit = 46;

int RoundHalfAwayFromZero(double value) { return static_cast<int>(std::lround(value)); }

// Ignores case, so an entry of the map labelled "others" is also drawn grey.
bool IsOthers(const QString& label) { return label.toUpper() == kOthersLabel; }

}  // namespace

QColor ChartPaletteColour(int index) {
  static const QColor palette[kChartPaletteSize] = {
      {46, 134, 222}, {39, 174, 96},  {230, 126, 34}, {155, 89, 182}, {231, 76, 60},
      {26, 188, 156}, {241, 196, 15}, {52, 73, 94},   {211, 84, 0},   {127, 140, 141}};
  // Colours repeat after ten, so index 10 gets the first one again. The index must not be
  // negative, as % would keep the sign.
  return palette[index % kChartPaletteSize];
}

double EffectiveChartScale(double backingScale) {
  // Scales between 0 and 1 are raised to 1, which also keeps 1 / scale for the outline at 1 or
  // less.
  return backingScale > 0 ? std::max(backingScale, 1.0) : 1.0;
}

// Grows with the square root of the scale: at 2 the small size is 14 and the large one 31, instead
// of 20 and 44.
int SmallChartFontSize(double scale) {
  return std::max(RoundHalfAwayFromZero(std::sqrt(scale) * 10), 9);
}

int LargeChartFontSize(double scale) {
  return std::max(RoundHalfAwayFromZero(std::sqrt(scale) * 22), 20);
}

std::vector<ChartEntry> SortedChartEntries(const std::map<std::string, int64_t>& values) {
  std::vector<ChartEntry> entries;
  for (const auto& [label, value] : values) {
    if (value > 0) entries.push_back({QString::fromStdString(label), value});
  }
  // The map is ordered by label, so a stable sort gives ties the same order, and thus the same
  // colours, on every paint.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ChartEntry& a, const ChartEntry& b) { return a.value > b.value; });
  return entries;
}

QString LegendText(const QString& label, double percent) {
  const QString percentText = " (" + QString::fromStdString(FormatFixed(percent, 1)) + "%)";
  // " (12.3%)" takes 8 characters, so n is 38: a label of 40 is cut to 35 plus "...", 46 in all.
  // The minimum of 4 keeps at least one character of the label.
  const int n = std::max(kLegendTextLimit - static_cast<int>(percentText.size()), 4);
  const QString shown = label.size() > n ? label.left(n - 3) + "..." : label;
  return shown + percentText;
}

DonutChartGeometry LayoutDonutChart(const std::map<std::string, int64_t>& values,
                                    int64_t centreNumber, double width, double height,
                                    double backingScale, double agHeight) {
  DonutChartGeometry g;
  const double scale = EffectiveChartScale(backingScale);
  g.smallFontSize = SmallChartFontSize(scale);
  g.largeFontSize = LargeChartFontSize(scale);
  // One device pixel: 0.5 drawing units at scale 2.
  g.outlineWidth = 1.0 / scale;

  std::vector<ChartEntry> entries = SortedChartEntries(values);
  double total = 0;
  for (const ChartEntry& e : entries) total += static_cast<double>(e.value);
  // The fallback counts entries before they are merged: 20 entries give 20, not 15.
  g.centreNumber = centreNumber > 0 ? centreNumber : static_cast<int64_t>(entries.size());
  g.noDataTopLeft = QPointF(18, height * 0.48);
  if (!(total > 0)) return g;
  g.hasData = true;
  if (width <= 0 || height <= 0) return g;  // no surface to draw on

  // Entries beyond the last own slice are drawn as one grey "OTHERS" slice, so the ring always
  // closes and its shares add up to 100 %.
  if (entries.size() > kMaxChartSlices) {
    ChartEntry others{kOthersLabel, 0};
    // With 20 entries, indexes 14 to 19 are summed here and 15 slices remain. `total` was taken
    // earlier and already includes them.
    for (size_t i = kMaxChartSlices; i < entries.size(); ++i) others.value += entries[i].value;
    entries.resize(kMaxChartSlices);
    entries.push_back(others);
  }

  g.centre = QPointF(width * 0.29, height * 0.5);
  // The smaller limit keeps the circle inside both dimensions. Its right edge is at most at 0.56
  // of the width, left of the swatches at 0.58. On 908 x 410 the height decides: radius 176.3.
  g.radius = std::min(width * 0.27, height * 0.43);
  g.holeRadius = g.radius * 0.66;
  const double swatchX = width * 0.58;
  const double textX = swatchX + 20;
  const double textOffset = agHeight > 0 ? (kSwatchSize - agHeight) * 0.5 : 0;

  double start = 0;
  double y = kLegendFirstRowY;
  int paletteIndex = 0;
  for (const ChartEntry& entry : entries) {
    DonutSlice slice;
    slice.entry = entry;
    slice.colour = IsOthers(entry.label) ? kChartOthers : ChartPaletteColour(paletteIndex++);
    // Values 30 and 10 give shares 0.75 and 0.25: arcs from 0 to 270 and 270 to 360 degrees,
    // legends 75.0% and 25.0%.
    const double share = static_cast<double>(entry.value) / total;
    slice.startDegrees = start;
    slice.endDegrees = start + share * 360.0;
    start = slice.endDegrees;

    LegendRow row;
    row.swatch = QRectF(swatchX, y, kSwatchSize, kSwatchSize);
    row.textTopLeft = QPointF(textX, y + textOffset);
    row.text = LegendText(entry.label, share * 100.0);
    row.colour = slice.colour;
    // The longest legend has 15 rows; the last starts at 36 + 14 * 22 = 344 and ends at 358, so
    // all fit from a height of 370.
    row.fits = y + kSwatchSize <= height - kLegendBottomMargin;
    y += kLegendRowStep;

    g.slices.push_back(slice);
    g.legend.push_back(row);
  }
  return g;
}

std::vector<QPointF> SliceOutline(QPointF centre, double radius, double startDegrees,
                                  double endDegrees) {
  const auto rim = [&](double degrees) {
    const double a = degrees * M_PI / 180.0;
    return QPointF(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
  };
  std::vector<QPointF> points{centre};
  for (double a = startDegrees; a <= endDegrees; a += 1.0) points.push_back(rim(a));
  // The loop can stop short of the end: from 10 to 12.5 it adds 10, 11 and 12, and this adds 12.5,
  // where the next slice begins. Even a slice under one degree gets both of its edges.
  points.push_back(rim(endDegrees));
  points.push_back(centre);
  return points;
}

}  // namespace vorlane
