// The settings file as someone may have left it (any bytes): loading it never crashes, every
// value the program uses afterwards is sound, what was mended stays mended, and saving and
// loading again changes nothing (save that an empty exclusion list comes back as the defaults).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <set>

#include "app/state/app_state.h"
#include "app/state/preference_values.h"
#include "app/state/preferences.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "fuzz/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::fuzz;

namespace {

QString settingsFile;

// The settings the program runs with, as one comparable text.
std::string Loaded(AppState& state) {
  std::string text = std::to_string(state.backupEnabled) + std::to_string(state.largeFileAlertEnabled) +
                     std::to_string(state.sidebarHidden) + std::to_string(state.includeShared) +
                     "|" + state.backupFolder;
  for (const std::string& e : state.exclusions) text += "|" + e;
  return text;
}

void Load(AppState& state) {
  state.userDefaults.reset();
  ResetAppStateToStart(state);
  LoadPreferences(state);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A home of the fuzzer's own: the settings and data folders live in it.
  static QTemporaryDir home;
  if (!home.isValid()) std::abort();
  QDir().mkpath(home.path() + "/config/Vorlane");
  QDir().mkpath(home.path() + "/data");
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
  setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
  settingsFile = home.path() + "/config/Vorlane/Vorlane.conf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    QFile file(settingsFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  AppState& state = App();
  Load(state);

  Check(state.backupFolder.size() > 1 && state.backupFolder.front() == '/' &&
            state.backupFolder.back() == '/',
        "the backup folder is absolute with a trailing /", input);
  Check(state.exclusions.size() <= kMaxExclusions, "at most 16 exclusions", input);
  Check(std::set<std::string>(state.exclusions.begin(), state.exclusions.end()).size() ==
            state.exclusions.size(),
        "the exclusions are unique", input);
  for (const std::string& e : state.exclusions) {
    Check(!e.empty() && e.find(',') == std::string::npos, "each exclusion is one piece", input);
  }

  QSettings& settings = UserDefaults(state);
  if (settings.status() != QSettings::NoError) return 0;  // reported, and never written
  Check(MendStoredPreferences(settings).empty(), "mended values stay mended", input);

  // An empty exclusion list (a text of separators only) is saved as an empty text, which loads
  // as the default list: that one change is how the settings are meant to work.
  const bool noExclusions = state.exclusions.empty();
  const std::string first = Loaded(state);
  SavePreferences(state);
  Load(state);
  if (noExclusions) {
    ExclusionList defaults;
    AddExclusions(defaults, kDefaultExclusionText, kMaxExclusions);
    Check(state.exclusions == defaults, "an empty list loads as the defaults", input);
    return 0;
  }
  Check(Loaded(state) == first, "saving and loading again changes nothing", input);
  return 0;
}
