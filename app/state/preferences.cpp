#include "app/state/preferences.h"

#include "app/state/preference_values.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/platform/platform.h"
#include "vorlane_version.h"

#ifndef VORLANE_DONATION_URL
#define VORLANE_DONATION_URL ""
#endif
#ifndef VORLANE_OTHER_APPS_URL
#define VORLANE_OTHER_APPS_URL ""
#endif

namespace vorlane {

namespace {

// integerForKey: semantics: a missing or non-numeric value reads as 0.
int IntegerForKey(QSettings& settings, const char* key) {
  bool ok = false;
  const int value = SoundStoredValue(settings, key).toInt(&ok);
  return ok ? value : 0;
}

std::string StringForKey(QSettings& settings, const char* key) {
  return SoundStoredValue(settings, key).toString().toStdString();
}

// A setting with a one-time default: on the first start the default (on) is written together with
// its flag; afterwards the stored value is respected, a stored 0 included. Nothing is written
// into a settings file that could not be read, which would replace it.
bool LoadFlagWithOneTimeDefault(QSettings& settings, const char* appliedKey, const char* key) {
  if (IntegerForKey(settings, appliedKey) != 0) return IntegerForKey(settings, key) != 0;
  if (settings.status() != QSettings::NoError) return true;
  settings.setValue(key, 1);
  settings.setValue(appliedKey, 1);
  settings.sync();
  return true;
}

}  // namespace

QSettings& UserDefaults(AppState& state) {
  if (!state.userDefaults) state.userDefaults = std::make_unique<QSettings>("Vorlane", "Vorlane");
  return *state.userDefaults;
}

void LoadPreferences(AppState& state) {
  QSettings& settings = UserDefaults(state);
  if (settings.status() == QSettings::NoError) MendStoredPreferences(settings);
  state.backupEnabled =
      LoadFlagWithOneTimeDefault(settings, kKeyBackupDefaultApplied, kKeyBackupEnabled);
  state.largeFileAlertEnabled = LoadFlagWithOneTimeDefault(
      settings, kKeyLargeFileAlertDefaultApplied, kKeyLargeFileAlertEnabled);
  state.sidebarHidden = IntegerForKey(settings, kKeySidebarHidden) != 0;
  state.includeShared = IntegerForKey(settings, kKeyIncludeShared) != 0;
  // The level the workers compress with; anything but a level of the menu is the default.
  const int level = IntegerForKey(settings, kKeyCompressionLevel);
  state.engineSettings.compressionLevel = 0;
  for (const CompressionLevelChoice& choice : kCompressionLevelChoices) {
    if (choice.level == level) state.engineSettings.compressionLevel = level;
  }
  const std::string storedFolder = StringForKey(settings, kKeyBackupFolder);
  if (!storedFolder.empty()) state.backupFolder = storedFolder;

  std::string text = StringForKey(settings, kKeyExcludedExts);
  if (text.empty()) text = kDefaultExclusionText;

  if (state.backupFolder.empty()) {
    state.backupFolder = DefaultBackupFolder();
  } else {
    state.backupFolder = EnsureTrailingSlash(state.backupFolder);
  }

  std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
  state.exclusions.clear();
  AddExclusions(state.exclusions, text, kMaxExclusions);
}

void SavePreferences(AppState& state) {
  const std::string joined = JoinedExclusions(state);
  QSettings& settings = UserDefaults(state);
  settings.setValue(kKeyBackupEnabled, state.backupEnabled ? 1 : 0);
  settings.setValue(kKeyBackupFolder, QString::fromStdString(state.backupFolder));
  settings.setValue(kKeyExcludedExts, QString::fromStdString(joined));
  settings.setValue(kKeyLargeFileAlertEnabled, state.largeFileAlertEnabled ? 1 : 0);
  settings.setValue(kKeySidebarHidden, state.sidebarHidden ? 1 : 0);
  // Stored only once chosen, so that the settings of a user who never did stay as they were.
  if (state.includeShared) {
    settings.setValue(kKeyIncludeShared, 1);
  } else {
    settings.remove(kKeyIncludeShared);
  }
  if (state.engineSettings.compressionLevel > 0) {
    settings.setValue(kKeyCompressionLevel, state.engineSettings.compressionLevel);
  } else {
    settings.remove(kKeyCompressionLevel);
  }
  settings.sync();
}

std::string DefaultBackupFolder() {
  const std::string support = platform::ApplicationSupportDirectory();
  if (support.empty()) return {};
  return EnsureTrailingSlash(support) + kBackupFolderName + "/";
}

std::string BackupFolderForChoice(const std::string& answer) {
  std::string chosen = StripTrailingSlashes(answer);
  if (chosen.empty()) return {};
  if (FileNameOf(chosen) != kBackupFolderName) {
    if (chosen != "/") chosen += "/";
    chosen += kBackupFolderName;
  }
  return EnsureTrailingSlash(chosen);
}

std::string JoinedExclusions(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
  std::string joined;
  for (const std::string& ext : state.exclusions) {
    if (!joined.empty()) joined += ",";
    joined += ext;
  }
  return joined;
}

bool ExclusionsFull(AppState& state) {
  std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
  return state.exclusions.size() >= kMaxExclusions;
}

AddExclusionOutcome AddExclusionEntry(AppState& state, const std::string& text) {
  if (ExclusionsFull(state)) return AddExclusionOutcome::ListFull;
  const std::string ext = NormalizeExtension(text);
  if (ext.empty()) return AddExclusionOutcome::EmptyText;
  std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
  for (const std::string& existing : state.exclusions) {
    if (existing == ext) return AddExclusionOutcome::AlreadyPresent;
  }
  state.exclusions.push_back(ext);
  return AddExclusionOutcome::Added;
}

bool RemoveExclusionEntry(AppState& state, int index) {
  std::lock_guard<std::recursive_mutex> lock(state.exclusionLock);
  if (index < 0 || static_cast<size_t>(index) >= state.exclusions.size()) return false;
  state.exclusions.erase(state.exclusions.begin() + index);
  return true;
}

QUrl WebLinkUrl(const std::string& text) {
  const QString raw = QString::fromStdString(text);
  QUrl url(raw, QUrl::StrictMode);
  if (url.isValid() && !url.isEmpty()) return url;
  // Not a valid address as it stands: encode everything a URL query may not hold ("#", "%",
  // brackets and spaces included) and try again.
  const QByteArray encoded = QUrl::toPercentEncoding(raw, "!$&'()*+,;=:@/?");
  url = QUrl(QString::fromLatin1(encoded), QUrl::StrictMode);
  if (url.isValid() && !url.isEmpty()) return url;
  return {};
}

std::string DonationAddress() { return VORLANE_DONATION_URL; }
std::string OtherAppsAddress() { return VORLANE_OTHER_APPS_URL; }

std::string ProgramTitle() { return "Vorlane v" VORLANE_APP_VERSION; }

std::string AboutTitle() { return ProgramTitle() + "\n(" VORLANE_PLATFORM_NAME ")"; }

// The first line names the file system and the system of the build, in the macOS text's style.
std::string AboutText() {
#if defined(__APPLE__)
  const std::string firstLine = "APFS transparent file compression for macOS";
#else
  const std::string firstLine = "Transparent file compression for Linux (btrfs)";
#endif
  return firstLine + " made with great angst\n\r" +
         "Made by the Vorlane team.\n"
         "Built with Qt, SQLite and the file system's own transparent compression.";
}

}  // namespace vorlane
