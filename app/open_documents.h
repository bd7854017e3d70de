// Items the system asks the program to open. On macOS an item dropped on the program's Dock icon,
// or opened with the program from the Finder, arrives as a file-open event rather than on the
// command line; it is handled like a drop on the window (and so ignored while a worker runs).
#pragma once

namespace vorlane {

class MainWindow;

// Routes the application's file-open events to `window` for as long as the window lives.
void RouteOpenDocuments(MainWindow* window);

}  // namespace vorlane
