#include "app/reset/relaunch.h"

#include <QCoreApplication>
#include <QProcess>

#include "app/platform/desktop_services.h"

namespace vorlane {

namespace {

constexpr const char* kStart = "exec \"$0\"";
constexpr const char* kOpen = "exec /usr/bin/open \"$0\"";

// Waits at most ten seconds for the old process, so a parent that never reaps it cannot keep
// the new instance from starting.
constexpr const char* kWaitForEnd =
    "n=0; while kill -0 \"$1\" 2>/dev/null && [ \"$n\" -lt 100 ]; do sleep 0.1; n=$((n+1)); "
    "done; sleep 1; ";

}  // namespace

RelaunchCommand BuildRelaunchCommand(const QString& program, qint64 pid, bool throughOpenCommand) {
  return {"/bin/sh",
          {"-c", QString(kWaitForEnd) + (throughOpenCommand ? kOpen : kStart), program,
           QString::number(pid)}};
}

bool StartRelaunch() {
  const desktop::ProgramToStart target = desktop::ProgramToRelaunch();
  const RelaunchCommand command = BuildRelaunchCommand(
      target.path, QCoreApplication::applicationPid(), target.throughOpenCommand);
  return QProcess::startDetached(command.program, command.arguments);
}

}  // namespace vorlane
