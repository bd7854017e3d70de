#!/usr/bin/env python3
"""Checks the file-manager actions of Vorlane: each file is valid for its format (desktop-file-validate
for the desktop entries, the keys Nemo needs, python3 -m py_compile and a load with a stand-in `gi`
for the Files extension), and the command line each builds for a selection starts `vorlane` with
exactly the selected paths, one argument each, whatever their names hold (spaces, quotes, shell
characters, bytes that are not UTF-8).

Usage: file_manager_actions.py <file>...   (.desktop, .nemo_action and .py files, any order)
"""
import configparser
import importlib.util
import os
import py_compile
import re
import shlex
import subprocess
import sys
import tempfile
import types

SELECTIONS = [
    [b"/home/ana/notes.txt"],
    [b"/home/ana/My Photos", b"/srv/it's \"quoted\" & $HOME `x`.log", b"/tmp/caf\xe9 \xff.bin",
     b"/tmp/back\\slash;*?[x]"],
]
# desktop-file-validate calls a KDE service menu's Service type an error; these two lines are
# what that type means, not faults of the file.
KDE_SERVICE_TYPE = re.compile(r'key "(MimeType|Actions)" is present in group "Desktop Entry", '
                              r'but the type is "Service"')

failures = []


def fail(text):
    failures.append(text)


def read_groups(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


def desktop_entry_argv(exec_line, paths):
    """The argv of a desktop entry's Exec line with %F: every path an argument of its own."""
    argv = []
    for word in shlex.split(exec_line):
        if word == "%F":
            argv.extend(paths)
        else:
            argv.append(os.fsencode(word))
    return argv


def nemo_argv(exec_line, paths):
    """Nemo puts each path, its shell characters escaped with a backslash, in place of %F and
    parses the line as a shell would (g_shell_parse_argv)."""
    escaped = [re.sub(rb"([^A-Za-z0-9/._-])", rb"\\\1", p) for p in paths]
    line = os.fsencode(exec_line).replace(b"%F", b" ".join(escaped))
    return [os.fsencode(w) for w in shlex.split(os.fsdecode(line))]


def expect_opens_selection(name, argv, paths):
    if argv != [b"vorlane"] + paths:
        fail(f"{name}: runs {argv!r} for {paths!r}")


def validate(path):
    run = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    problems = [line for line in (run.stdout + run.stderr).splitlines()
                if line.strip() and not KDE_SERVICE_TYPE.search(line)]
    if problems:
        fail(f"{path}: " + "; ".join(problems))


def check_desktop_entry(path):
    validate(path)
    groups = read_groups(path)
    entry = groups["Desktop Entry"]
    if entry.get("Type") == "Service":  # Dolphin: one action per [Desktop Action] group
        names = [n for n in entry.get("Actions", "").split(";") if n]
        commands = [(groups[f"Desktop Action {n}"]["Name"], groups[f"Desktop Action {n}"]["Exec"])
                    for n in names]
        if entry.get("X-KDE-ServiceTypes") != "KonqPopupMenu/Plugin":
            fail(f"{path}: not a service menu")
    else:  # Thunar's Send To: the entry itself
        commands = [(entry["Name"], entry["Exec"])]
    for label, command in commands:
        for paths in SELECTIONS:
            expect_opens_selection(f"{path} ({label})", desktop_entry_argv(command, paths), paths)
    return [label for label, _ in commands]


def check_nemo_action(path):
    action = read_groups(path)["Nemo Action"]
    for key in ("Name", "Exec", "Selection", "Extensions"):
        if not action.get(key):
            fail(f"{path}: no {key}")
    for paths in SELECTIONS:
        expect_opens_selection(path, nemo_argv(action["Exec"], paths), paths)
    return [action["Name"]]


def stand_in_gi():
    """Just enough of PyGObject for the extension to load, with menu items that can be activated."""
    class MenuItem:
        def __init__(self, **properties):
            self.properties, self.handlers = properties, []

        def connect(self, signal, handler):
            self.handlers.append((signal, handler))

        def activate(self):
            for signal, handler in self.handlers:
                if signal == "activate":
                    handler(self)

    gi = types.ModuleType("gi")
    gi.require_version = lambda name, version: None
    repository = types.ModuleType("gi.repository")
    repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}),
                                                MenuItem=MenuItem)
    gi.repository = repository
    return {"gi": gi, "gi.repository": repository}


class FakeFile:
    def __init__(self, path):
        self.path = path

    def get_location(self):
        return types.SimpleNamespace(get_path=lambda: self.path)


def check_nautilus_extension(path):
    with tempfile.TemporaryDirectory() as work:
        py_compile.compile(path, cfile=os.path.join(work, "extension.pyc"), doraise=True)
    saved = {name: sys.modules.get(name) for name in ("gi", "gi.repository")}
    sys.modules.update(stand_in_gi())
    try:
        spec = importlib.util.spec_from_file_location("vorlane_extension", path)
        extension = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(extension)
    finally:
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module
    started = []
    extension.subprocess = types.SimpleNamespace(
        Popen=lambda argv, **options: started.append([os.fsencode(a) for a in argv]))
    provider = extension.VorlaneMenuProvider()
    labels = []
    for paths in SELECTIONS:
        files = [FakeFile(os.fsdecode(p)) for p in paths]
        for args in ((files,), (object(), files)):  # Nautilus 43+, and before
            items = provider.get_file_items(*args)
            labels = [item.properties["label"] for item in items]
            for item in items:
                started.clear()
                item.activate()
                if len(started) != 1:
                    fail(f"{path}: {item.properties['label']} started {len(started)} programs")
                else:
                    expect_opens_selection(f"{path} ({item.properties['label']})", started[0],
                                           paths)
    if provider.get_file_items([FakeFile(None)]) != []:
        fail(f"{path}: offers its actions for an item with no local path")
    return labels


def main():
    labels = {}
    for path in sys.argv[1:]:
        if path.endswith(".desktop"):
            labels[path] = check_desktop_entry(path)
        elif path.endswith(".nemo_action"):
            labels[path] = check_nemo_action(path)
        elif path.endswith(".py"):
            labels[path] = check_nautilus_extension(path)
        else:
            fail(f"{path}: not a file-manager action")
    offered = {label for found in labels.values() for label in found}
    if offered != {"Compress with Vorlane", "Forecast savings"}:
        fail(f"the actions offered are {sorted(offered)}")
    for path, found in labels.items():
        print(f"{os.path.basename(path)}: {', '.join(found)}")
    for text in failures:
        print("FAILED: " + text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
