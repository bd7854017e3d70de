// What a sound stored value of each setting looks like. The settings file can be edited by hand
// or damaged, so every value is checked before it is used: one of the wrong type or out of range
// is replaced by its default, and the default is written back. A new setting adds one line to
// the table in preference_values.cpp.
#pragma once

#include <QSettings>
#include <QVariant>

#include <string>
#include <vector>

namespace vorlane {

// Preference keys.
inline constexpr const char* kKeyBackupEnabled = "VorlaneBackupEnabled";
inline constexpr const char* kKeyBackupDefaultApplied = "VorlaneBackupDefaultApplied";
inline constexpr const char* kKeyLargeFileAlertEnabled = "VorlaneLargeFileAlertEnabled";
inline constexpr const char* kKeyLargeFileAlertDefaultApplied =
    "VorlaneLargeFileAlertDefaultApplied";
inline constexpr const char* kKeySidebarHidden = "VorlaneSidebarHidden";
inline constexpr const char* kKeyBackupFolder = "VorlaneBackupFolder";
inline constexpr const char* kKeyIncludeShared = "VorlaneIncludeShared";
inline constexpr const char* kKeyCompressionLevel = "VorlaneCompressionLevel";
inline constexpr const char* kKeyExcludedExts = "VorlaneExcludedExts_v2";
inline constexpr const char* kKeyExcludedExtsOld = "VorlaneExcludedExts";  // only ever removed

// The choices of the "Compression Level" menu: a zstd level (0: the file system's default) and
// its title.
struct CompressionLevelChoice {
  int level;
  const char* title;
};
inline constexpr CompressionLevelChoice kCompressionLevelChoices[] = {
    {1, "Fast (Level 1)"}, {0, "Default"}, {9, "Strong (Level 9)"}, {15, "Maximum (Level 15)"}};

// What a rule decides about one stored value.
struct StoredValueVerdict {
  enum class Action { Keep, Replace, Remove };  // Remove: absent is the setting's default
  Action action = Action::Keep;
  QVariant replacement;
};
using CheckStoredValue = StoredValueVerdict (*)(const QVariant& stored);

struct PreferenceRule {
  const char* key;
  CheckStoredValue check;
};

// The rules of every setting of the program.
const std::vector<PreferenceRule>& PreferenceRules();

// For the rules: Keep when the value is an integer within [min, max] (written as a whole decimal
// text, as the settings file holds it), else `otherwise`.
StoredValueVerdict IntegerInRange(const QVariant& stored, qlonglong min, qlonglong max,
                                  StoredValueVerdict otherwise);

// The stored value of `key` as the program may use it: the value itself when its rule keeps it,
// else the rule's replacement, or an invalid QVariant (absent). Used for every read, so that a
// file that could not be read whole, and so is never mended, still gives only sound values.
QVariant SoundStoredValue(QSettings& settings, const char* key);

// Applies every rule to the stored values and writes the replaced ones back at once. Returns the
// keys that were mended.
std::vector<std::string> MendStoredPreferences(QSettings& settings);

// The text of the one report when the settings file could not be read; empty when it was read.
std::string UnreadableSettingsText(const QSettings& settings);

}  // namespace vorlane
