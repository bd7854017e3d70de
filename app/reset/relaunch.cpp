#include "app/reset/relaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace vorlane {

namespace {

#if defined(__APPLE__)
constexpr const char* kStart = "exec /usr/bin/open \"$0\"";
#else
constexpr const char* kStart = "exec \"$0\"";
#endif

// Waits at most ten seconds for the old process, so a parent that never reaps it cannot keep
// the new instance from starting.
constexpr const char* kWaitForEnd =
    "n=0; while kill -0 \"$1\" 2>/dev/null && [ \"$n\" -lt 100 ]; do sleep 0.1; n=$((n+1)); "
    "done; sleep 1; ";

}  // namespace

RelaunchCommand BuildRelaunchCommand(const QString& executable, qint64 pid) {
  return {"/bin/sh", {"-c", QString(kWaitForEnd) + kStart, executable, QString::number(pid)}};
}

QString RelaunchTarget() {
#if defined(__APPLE__)
  // Contents/MacOS/<program> inside the bundle: the bundle is two folders up.
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../..");
#else
  return QCoreApplication::applicationFilePath();
#endif
}

bool StartRelaunch() {
  const RelaunchCommand command =
      BuildRelaunchCommand(RelaunchTarget(), QCoreApplication::applicationPid());
  return QProcess::startDetached(command.program, command.arguments);
}

}  // namespace vorlane
