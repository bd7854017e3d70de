#include "app/state/preference_values.h"

#include <QStringList>

#include <climits>
#include <string_view>


namespace vorlane {

namespace {

using Action = StoredValueVerdict::Action;

StoredValueVerdict Keep() { return {}; }
StoredValueVerdict Remove() { return {Action::Remove, {}}; }
StoredValueVerdict Replace(const QVariant& value) { return {Action::Replace, value}; }

// A flag is any integer (nonzero = on); anything else becomes its default.
template <int kDefault>
StoredValueVerdict Flag(const QVariant& stored) {
  return IntegerInRange(stored, INT_MIN, INT_MAX, Replace(kDefault));
}

// A flag whose default is to be absent (the one-time default flags, the shared-data choice).
StoredValueVerdict OptionalFlag(const QVariant& stored) {
  return IntegerInRange(stored, INT_MIN, INT_MAX, Remove());
}

// The backup folder: one absolute path without control characters, below the root. A relative
// one would put backups wherever the program happens to run; the root itself is never a folder
// the program chooses (a choice there becomes /Vorlane_Backups), and no backup is looked up in it.
StoredValueVerdict BackupFolder(const QVariant& stored) {
  if (stored.typeId() != QMetaType::QString) return Remove();
  // Spaces around the text are trimmed when it is loaded.
  QString folder = stored.toString();
  while (folder.startsWith(' ')) folder.remove(0, 1);
  while (folder.endsWith(' ')) folder.chop(1);
  if (!folder.startsWith('/')) return Remove();
  if (folder.count('/') == folder.size()) return Remove();
  for (const QChar c : folder) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return Remove();
  }
  return Keep();
}

// The exclusions are one text joined by ",". A file edited by hand without quotes around that
// text holds it as a list of its pieces, which is what the user meant: it is joined again.
StoredValueVerdict Exclusions(const QVariant& stored) {
  if (stored.typeId() == QMetaType::QString) return Keep();
  if (stored.typeId() == QMetaType::QStringList) return Replace(stored.toStringList().join(','));
  return Remove();
}

// The compression level: one of the menu's levels; absent is the file system's default.
StoredValueVerdict CompressionLevel(const QVariant& stored) {
  for (const CompressionLevelChoice& choice : kCompressionLevelChoices) {
    if (choice.level != 0 && IntegerInRange(stored, choice.level, choice.level, Remove()).action ==
                                 StoredValueVerdict::Action::Keep)
      return Keep();
  }
  return Remove();
}

}  // namespace

StoredValueVerdict IntegerInRange(const QVariant& stored, qlonglong min, qlonglong max,
                                  StoredValueVerdict otherwise) {
  bool ok = false;
  qlonglong value = 0;
  if (stored.typeId() == QMetaType::QString) {
    value = stored.toString().toLongLong(&ok);
  } else if (stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong) {
    value = stored.toLongLong(&ok);
  }
  return ok && value >= min && value <= max ? Keep() : otherwise;
}

const std::vector<PreferenceRule>& PreferenceRules() {
  static const std::vector<PreferenceRule> rules = {
      {kKeyBackupEnabled, Flag<1>},
      {kKeyBackupDefaultApplied, OptionalFlag},
      {kKeyLargeFileAlertEnabled, Flag<1>},
      {kKeyLargeFileAlertDefaultApplied, OptionalFlag},
      {kKeySidebarHidden, Flag<0>},
      {kKeyIncludeShared, OptionalFlag},
      {kKeyCompressionLevel, CompressionLevel},
      {kKeyBackupFolder, BackupFolder},
      {kKeyExcludedExts, Exclusions},
  };
  return rules;
}

QVariant SoundStoredValue(QSettings& settings, const char* key) {
  const QVariant stored = settings.value(key);
  if (!stored.isValid()) return {};
  for (const PreferenceRule& rule : PreferenceRules()) {
    if (std::string_view(rule.key) != key) continue;
    const StoredValueVerdict verdict = rule.check(stored);
    if (verdict.action == Action::Keep) return stored;
    return verdict.action == Action::Replace ? verdict.replacement : QVariant();
  }
  return stored;
}

std::vector<std::string> MendStoredPreferences(QSettings& settings) {
  std::vector<std::string> mended;
  for (const PreferenceRule& rule : PreferenceRules()) {
    if (!settings.contains(rule.key)) continue;
    const StoredValueVerdict verdict = rule.check(settings.value(rule.key));
    if (verdict.action == Action::Keep) continue;
    if (verdict.action == Action::Remove) {
      settings.remove(rule.key);
    } else {
      settings.setValue(rule.key, verdict.replacement);
    }
    mended.push_back(rule.key);
  }
  if (!mended.empty()) settings.sync();
  return mended;
}

std::string UnreadableSettingsText(const QSettings& settings) {
  if (settings.status() == QSettings::NoError) return {};
  return "The settings file could not be read, so the default settings are used this "
         "session:\n" +
         settings.fileName().toStdString() + "\n";
}

}  // namespace vorlane
