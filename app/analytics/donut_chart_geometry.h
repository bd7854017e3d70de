// Where everything of one donut chart goes on a drawing surface of width W and height H: the
// slices with their colours and angles, the legend rows, the hole and the centre number. A plain
// computation over the chart's entries, so it can be checked without a window.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorlane {

// One slice and its legend row.
struct ChartEntry {
  QString label;
  int64_t value = 0;
};

// Colours of the charts.
inline constexpr int kChartPaletteSize = 10;
QColor ChartPaletteColour(int index);
inline const QColor kChartBackground(246, 246, 249);
inline const QColor kChartOthers(170, 170, 178);
inline const QColor kChartOutline(255, 255, 255);
inline const QColor kChartLegendText(45, 45, 50);
inline const QColor kChartCentreText(25, 25, 30);
inline const QColor kChartNoDataText(120, 120, 130);

inline constexpr const char* kNoChartDataText = "No compression data available yet";
inline constexpr const char* kOthersLabel = "OTHERS";
// Entries that get a slice of their own; the rest share one "OTHERS" slice.
inline constexpr size_t kMaxChartSlices = 14;

struct DonutSlice {
  ChartEntry entry;
  QColor colour;
  double startDegrees = 0;  // 0 along +x; y grows downward, so angles run clockwise on screen
  double endDegrees = 0;
};

struct LegendRow {
  QRectF swatch;         // 14 x 14
  QPointF textTopLeft;   // top-left corner of the text's line box
  QString text;          // label (cut when long) + " (12.3%)"
  QColor colour;
  bool fits = false;     // drawn only when the row ends 12 units above the bottom
};

struct DonutChartGeometry {
  bool hasData = false;
  QPointF noDataTopLeft;  // where the no-data message goes when there is nothing to draw
  QPointF centre;
  double radius = 0;
  double holeRadius = 0;
  std::vector<DonutSlice> slices;
  std::vector<LegendRow> legend;  // one per slice, in slice order
  int64_t centreNumber = 0;
  int smallFontSize = 10;
  int largeFontSize = 22;
  double outlineWidth = 1;
};

// Font sizes and outline width at a backing scale (1 when unknown or not above 0).
double EffectiveChartScale(double backingScale);
int SmallChartFontSize(double scale);
int LargeChartFontSize(double scale);

// The chart entries of a map: values above 0, largest first; equal values keep the map's order.
std::vector<ChartEntry> SortedChartEntries(const std::map<std::string, int64_t>& values);

// The legend text of an entry: "label (12.3%)", the label cut to n - 3 characters + "..." when it
// is longer than n = max(46 - length of the percent part, 4).
QString LegendText(const QString& label, double percent);

// `agHeight` is the height of the text "Ag" in the small font (0 when the font did not load);
// it centres the legend text on its swatch.
DonutChartGeometry LayoutDonutChart(const std::map<std::string, int64_t>& values,
                                    int64_t centreNumber, double width, double height,
                                    double backingScale, double agHeight);

// The outline of a slice: the centre, the rim from start to end in steps of one degree, the
// point at the end angle, back to the centre.
std::vector<QPointF> SliceOutline(QPointF centre, double radius, double startDegrees,
                                  double endDegrees);

}  // namespace vorlane
