// The settings of the windowed program in the user's preferences (QSettings, organization and
// application "Vorlane": ~/.config/Vorlane/Vorlane.conf on Linux), and the exclusion list.
#pragma once

#include <QSettings>
#include <QUrl>

#include <string>

#include "app/state/app_state.h"
#include "app/state/preference_values.h"

namespace vorlane {

inline constexpr size_t kMaxExclusions = 16;
inline constexpr int kExclusionFieldMaxLength = 14;
inline constexpr const char* kDefaultExclusionText = "png,jpg,jpeg,webp,zip,mp4";
inline constexpr const char* kBackupFolderName = "Vorlane_Backups";

// The user's preferences object of the state, fetched when missing.
QSettings& UserDefaults(AppState& state);

// Reads every setting; the first start writes the defaults of the two one-time flags.
void LoadPreferences(AppState& state);
// Writes all the settings at once.
void SavePreferences(AppState& state);

// The application-support folder + "Vorlane_Backups/"; empty when the platform reports no
// application-support folder (a relative backup folder would land wherever the program runs).
std::string DefaultBackupFolder();
// The backup folder for a folder the user chose: the folder itself when it is named
// "Vorlane_Backups", else such a folder inside it; always with a trailing "/". Empty when the
// answer is empty.
std::string BackupFolderForChoice(const std::string& answer);

// The exclusions joined by "," in list order.
std::string JoinedExclusions(AppState& state);

enum class AddExclusionOutcome { ListFull, EmptyText, Added, AlreadyPresent };
// Normalizes the text and appends it unless the list is full or already holds it.
AddExclusionOutcome AddExclusionEntry(AppState& state, const std::string& text);
// Removes entry `index`; false when there is no such entry.
bool RemoveExclusionEntry(AppState& state, int index);
bool ExclusionsFull(AppState& state);

// A web address as a URL: taken as it is when valid, else percent-encoded first. Invalid when
// neither works.
QUrl WebLinkUrl(const std::string& text);

// The two web addresses are build settings.
std::string DonationAddress();
std::string OtherAppsAddress();

// "Vorlane v<version>": the main window's title.
std::string ProgramTitle();
// The About box: the program's title and, on a line of its own, the platform in parentheses.
std::string AboutTitle();
std::string AboutText();

}  // namespace vorlane
