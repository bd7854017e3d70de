// The desktop services of the windowed program that differ between macOS and Linux, behind one
// plain header: desktop_services_macos.mm (AppKit, AudioToolbox) and desktop_services_linux.cpp
// (Qt) implement it, and CMake builds the one for the platform. Main thread only.
#pragma once

#include <QImage>
#include <QString>

#include <string>

namespace vorlane::desktop {

// The system's alert sound (macOS NSBeep).
void Beep();
// A numbered system sound (macOS AudioServicesPlaySystemSound); silent where there are none.
void PlaySystemSound(int number);
// The system appearance is dark (macOS: the user default "AppleInterfaceStyle" reads "Dark").
bool IsDarkAppearance();
// The icon the platform shows for the item, drawn into a fully transparent `size` x `size` image
// (macOS NSWorkspace iconForFile:); a null image when there is none.
QImage ItemIconImage(const std::string& path, bool isFolder, int size);
// Removes the program's own preference domain where the platform keeps one (macOS: the domain of
// the main bundle's identifier, silently skipped without one).
void RemovePreferenceDomain();

// What the relaunch after a reset starts: on macOS the application bundle, through the system's
// open command; elsewhere (and for a program not inside a bundle) the program file itself.
struct ProgramToStart {
  QString path;
  bool throughOpenCommand = false;
};
ProgramToStart ProgramToRelaunch();

// Asks the memory allocator to give free memory back to the system.
void GiveMemoryBack();

}  // namespace vorlane::desktop
