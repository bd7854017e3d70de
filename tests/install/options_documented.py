#!/usr/bin/env python3
"""Checks that the manual page and the shell completions of vorlane-cli name exactly the options
of its usage text, and that the bash completion offers what each option takes.

Usage: options_documented.py <vorlane-cli> <man page> <bash> <zsh> <fish>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


failures = []


def fail(text):
    failures.append(text)


def help_options(cli):
    out = subprocess.run([cli, "--help"], capture_output=True, text=True, check=True).stdout
    block = out.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    names = set()
    for line in block.splitlines():
        column = line.strip().split("  ", 1)[0]  # "-o, --backup-dir <dir>"
        names.update(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", column))
    return names


def options_in(text):
    return set(re.findall(r"(?<![\w\\-])--?[A-Za-z][A-Za-z-]*", text))


def man_options(path):
    text = open(path, encoding="utf-8").read()
    items = re.findall(r"^\.TP\n(\..*)$", text.split(".SH OPTIONS", 1)[1].split(".SH ", 1)[0],
                       re.M)
    return options_in(" ".join(items).replace("\\-", "-"))


def bash_options(path):
    text = open(path, encoding="utf-8").read()
    return options_in(re.search(r'local options="([^"]*)"', text).group(1))


def zsh_options(path):
    # One _arguments spec a line: '(excluded)'{-x,--long}'[text]...' or '(excluded)--long[text]...'
    names = set()
    for line in open(path, encoding="utf-8"):
        spec = re.sub(r"^'?(\([^)]*\))?\*?'?", "", line.strip())
        if spec.startswith("{"):
            names.update(spec[1:spec.index("}")].split(","))
        elif spec.startswith("-"):
            names.add(re.match(r"--?[\w-]+", spec).group(0))
    return names


def fish_options(path):
    names = set()
    for line in open(path, encoding="utf-8"):
        if line.startswith("complete "):
            names.update("-" + s for s in re.findall(r" -s (\w)", line))
            names.update("--" + l for l in re.findall(r" -l ([\w-]+)", line))
    return names


def compare(source, documented, offered):
    for name in sorted(offered - documented):
        fail(f"{source}: {name} is in --help but missing")
    for name in sorted(documented - offered):
        fail(f"{source}: {name} is not an option of --help")


def bash_complete(script, words, cwd):
    """What the bash completion offers for the command line `words` (the last is being typed)."""
    line = " ".join(f"'{w}'" for w in words)
    program = (f"source '{script}'; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; "
               "_vorlane_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
    out = subprocess.run(["bash", "-c", program], capture_output=True, text=True, cwd=cwd,
                         check=True).stdout
    return sorted(w for w in out.splitlines() if w)


def check_bash_arguments(script):
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "backups"))
        os.mkdir(os.path.join(root, "build"))
        open(os.path.join(root, "bfile"), "w").close()
        cases = [
            (["vorlane-cli", "-o", "b"], ["backups", "build"]),          # folders only
            (["vorlane-cli", "--backup-dir", "ba"], ["backups"]),
            (["vorlane-cli", "--exclude-dir", "x,bu"], ["x,build"]),     # after a comma
            (["vorlane-cli", "-e", "png,mp"], ["png,mp3", "png,mp4"]),   # extensions
            (["vorlane-cli", "--exclude", "zs"], ["zst"]),
            (["vorlane-cli", "-R", "bf"], ["bfile"]),                    # targets: any file
            (["vorlane-cli", "--dry"], ["--dry-run"]),
        ]
        for words, expected in cases:
            got = bash_complete(script, words, root)
            if got != expected:
                fail(f"bash: {' '.join(words)} offers {got}, expected {expected}")


def check_syntax(shell, args, path):
    if shutil.which(shell) is None:
        fail(f"{shell} is not installed, so its completion is not checked (scripts/setup.sh)")
        return
    run = subprocess.run([shell, *args, path], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"{shell}: {path} does not parse: {run.stderr.strip()}")


def main():
    cli, man, bash, zsh, fish = (os.path.abspath(p) for p in sys.argv[1:6])
    offered = help_options(cli)
    compare("man page", man_options(man), offered)
    compare("bash completion", bash_options(bash), offered)
    compare("zsh completion", zsh_options(zsh), offered)
    compare("fish completion", fish_options(fish), offered)
    check_bash_arguments(bash)
    check_syntax("zsh", ["-n"], zsh)
    check_syntax("fish", ["--no-execute"], fish)
    for text in failures:
        print(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
