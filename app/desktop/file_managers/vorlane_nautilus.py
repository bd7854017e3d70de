"""Files (Nautilus) extension of Vorlane: "Compress with Vorlane" and "Forecast savings" in the
context menu of local files and folders. Each opens the selection in Vorlane: one item in single
mode, several in queue mode, where the forecast of their savings shows before anything is
compressed. Loaded by nautilus-python (package python3-nautilus)."""

import subprocess

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

PROGRAM = "vorlane"
ACTIONS = (
    ("Compress", "Compress with Vorlane", "Open the selected items in Vorlane to compress them"),
    ("Forecast", "Forecast savings",
     "Open the selected items in Vorlane to see how much space compressing them saves"),
)


def local_paths(files):
    """The file-system paths of the selection, or None when an item has none (a remote folder,
    the trash). Names are kept byte for byte: a name that is not UTF-8 arrives as the str the
    file system encoding gives, which subprocess turns back into the same bytes."""
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return None
        paths.append(path)
    return paths


def open_in_vorlane(paths):
    # Every path is an argument of its own; no shell reads them.
    subprocess.Popen([PROGRAM, *paths], start_new_session=True)


class VorlaneMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 and later pass (files); earlier ones (window, files).
        paths = local_paths(args[-1])
        if not paths:
            return []
        items = []
        for name, label, tip in ACTIONS:
            item = Nautilus.MenuItem(name="Vorlane::" + name, label=label, tip=tip,
                                     icon="vorlane")
            item.connect("activate", lambda _item, chosen=paths: open_in_vorlane(chosen))
            items.append(item)
        return items
