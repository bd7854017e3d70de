// Starting a fresh instance of the program once this one has ended (after a reset).
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane {

struct RelaunchCommand {
  QString program;
  QStringList arguments;
};

// "/bin/sh" with a fixed command text that waits until the process `pid` has ended, waits one
// more second and then starts `program`, or has the system's open command open it (an
// application bundle on macOS). The path and the id are arguments of the shell ($0 and $1),
// never part of the command text, so no path can change what the command does.
RelaunchCommand BuildRelaunchCommand(const QString& program, qint64 pid,
                                     bool throughOpenCommand = false);

// Starts the relaunch task for this process, detached and not waited for; false when it could
// not be started.
bool StartRelaunch();

}  // namespace vorlane
