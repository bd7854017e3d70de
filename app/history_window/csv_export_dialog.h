// The History window's "Export CSV...": the save dialog, the ".csv" rule, the export itself and
// the alert that tells how it went.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "app/common/alerts.h"

namespace vorlane {

// Asks where to save: (title, default path, type filter) -> chosen path, empty when cancelled.
using SavePathChooser =
    std::function<QString(const QString& title, const QString& defaultPath, const QString& filter)>;

// The platform's save dialog, application-modal.
QString ChooseSavePathWithDialog(const QString& title, const QString& defaultPath,
                                 const QString& filter);

// The user's desktop folder followed by "Vorlane_History.csv".
std::string DefaultCsvExportPath();

// Exports the history (every row, or only the rows of `statusFilter`) to a place the user picks.
// Cancelling says nothing; a file that cannot be created or written completely is reported.
void ExportHistoryCsvWithDialog(const std::string& statusFilter, Alerts& alerts,
                                const SavePathChooser& chooseSavePath);

}  // namespace vorlane
