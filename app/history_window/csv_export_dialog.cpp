#include "app/history_window/csv_export_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

#include "app/common/ui_helpers.h"
#include "engine/paths.h"
#include "history/history_queries.h"

namespace vorlane {

QString ChooseSavePathWithDialog(const QString& title, const QString& defaultPath,
                                 const QString& filter) {
  // Over the window it was asked from, so that it stays above it and gives it back after.
  return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, defaultPath, filter);
}

std::string DefaultCsvExportPath() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return EnsureTrailingSlash(desktop.toStdString()) + kDefaultCsvFileName;
}

void ExportHistoryCsvWithDialog(const std::string& statusFilter, Alerts& alerts,
                                const SavePathChooser& chooseSavePath) {
  alerts.ActivateApplication();
  const QString chosen = chooseSavePath("Export Compression History to CSV",
                                        QString::fromStdString(DefaultCsvExportPath()),
                                        "CSV Files (*.csv);;All Files (*.*)");
  if (chosen.isEmpty()) return;
  const std::string path = CsvExportPath(chosen.toStdString());

  const CsvExportResult result = ExportHistoryCsv(path, statusFilter);
  alerts.ActivateApplication();
  switch (result.status) {
    // A history that could not be read exports as an empty one: the rows read, under the header.
    case CsvExportStatus::Written:
    case CsvExportStatus::ReadFailed:
      alerts.PlaySystemSound(22);
      alerts.ShowSheetAlert("Export Complete!",
                            "Exported " + LocaleFormatCount(result.rows) + " rows to:\n" + path +
                                "\n",
                            1, "Ok", "");
      return;
    case CsvExportStatus::CannotCreate:
      alerts.Beep();
      alerts.ShowMessage("Error!", "Unable to create CSV file:\n" + path + "\n", AlertIcon::Stop);
      return;
    case CsvExportStatus::WriteFailed:
      // A full disk or a failing device: the file is incomplete, which must not pass for success.
      alerts.Beep();
      alerts.ShowMessage("Error!",
                         "Unable to write CSV file:\n" + path + "\n\n" + result.error + "\n",
                         AlertIcon::Stop);
      return;
  }
}

}  // namespace vorlane
