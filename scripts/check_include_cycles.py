#!/usr/bin/env python3
"""Checks the include structure of the program sources.

Reads every #include "..." of engine/, history/, cli/ and app/ (tests and benchmarks are left
out: they may reach anything) and reports
  - circles between modules: a header, its .cpp/.mm and its platform variants (x_linux.cpp,
    x_macos.mm beside x.h) count as one module;
  - circles between folders (engine, engine/platform, app/queue, ... each one node);
  - arrows that point up the library order: the engine uses nothing of the history, the
    command-line tool or the desktop program; the history nothing of either program; the
    command-line tool nothing of the history or the desktop program.
Exits 1 when anything is found.

Usage: check_include_cycles.py [repository root]
"""

import os
import re
import sys
from collections import defaultdict

LIBRARIES = ("engine", "history", "cli", "app")
SKIPPED_FOLDERS = {"tests", "bench", "build"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".mm")
PLATFORM_SUFFIXES = ("_linux", "_macos")
# What each library may include besides itself.
ALLOWED = {
    "engine": set(),
    "history": {"engine"},
    "cli": {"engine"},
    "app": {"engine", "history", "cli"},
}
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s+"([^"]+)"', re.MULTILINE)


def source_files(root):
    for library in LIBRARIES:
        top = os.path.join(root, library)
        for folder, subfolders, files in os.walk(top):
            subfolders[:] = sorted(d for d in subfolders
                                   if d not in SKIPPED_FOLDERS and not d.startswith("build"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, target):
    """The repository path an include names, or None for one from outside (generated, system)."""
    for base in (os.path.dirname(including), ""):
        candidate = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def module_of(root, path):
    stem = os.path.splitext(path)[0]
    for suffix in PLATFORM_SUFFIXES:
        if stem.endswith(suffix):
            shared = stem[: -len(suffix)]
            if os.path.isfile(os.path.join(root, shared + ".h")):
                return shared
    return stem


def folder_of(path):
    return os.path.dirname(path)


def library_of(path):
    return path.split("/", 1)[0]


def strongly_connected(graph):
    """Tarjan's components of more than one node, each sorted, iteratively."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def describe_circle(kind, component, reasons):
    members = set(component)
    lines = [f"{kind} circle: " + ", ".join(component)]
    for (a, b), why in sorted(reasons.items()):
        if a in members and b in members:
            lines.append(f"    {a} -> {b}  ({why})")
    return "\n".join(lines)


def check(root):
    """Findings as (text, confined to app) pairs."""
    module_graph, folder_graph = defaultdict(set), defaultdict(set)
    module_reasons, folder_reasons = {}, {}
    findings = []
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            included = resolve(root, path, target)
            if included is None:
                continue
            edge = f"{path} includes {included}"
            source_module, target_module = module_of(root, path), module_of(root, included)
            module_graph[source_module]
            if source_module != target_module:
                module_graph[source_module].add(target_module)
                module_reasons.setdefault((source_module, target_module), edge)
            source_folder, target_folder = folder_of(path), folder_of(included)
            folder_graph[source_folder]
            if source_folder != target_folder:
                folder_graph[source_folder].add(target_folder)
                folder_reasons.setdefault((source_folder, target_folder), edge)
            source_library, target_library = library_of(path), library_of(included)
            if source_library != target_library and target_library not in ALLOWED[source_library]:
                findings.append(f"upward arrow: {edge}")
    for component in strongly_connected(module_graph):
        findings.append(describe_circle("module", component, module_reasons))
    for component in strongly_connected(folder_graph):
        findings.append(describe_circle("folder", component, folder_reasons))
    return findings


def main(argv):
    root = os.path.abspath(argv[0] if argv else os.getcwd())
    findings = check(root)
    for text in findings:
        print(text)
    if findings:
        print("The include structure has circles or upward arrows.")
        return 1
    print("No include circles or upward arrows.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
