#!/usr/bin/env python3
"""The program's open-source notices cover every library it links.

Usage: notices_test.py PROGRAM LIBRARIES_TSV THIRD_PARTY_JSON [BUILD_ONLY_PACKAGE ...]

Reads the shared libraries the program needs (readelf's NEEDED), finds the Debian package of
each (ldd for the file, dpkg -S for its package), and fails for a library whose package no
component of legal/components.cmake covers, or whose component is missing from the notices
the program embeds or has no licence text there. BUILD_ONLY_PACKAGE names the packages of
runtimes a test build adds (the sanitizers'), which the released program never links.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys


def needed(program):
    out = subprocess.run(["readelf", "-d", "-W", program], check=True, capture_output=True,
                         text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def resolved(program):
    out = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    paths = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (/\S+)", line)
        if m:
            paths[m.group(1)] = m.group(2)
    return paths


def candidates(path):
    # dpkg knows a file under the path its package installed it to: /lib or /usr/lib.
    out = []
    for p in (path, os.path.realpath(path)):
        out.append(p)
        if p.startswith("/usr/lib/"):
            out.append(p[len("/usr"):])
        elif p.startswith("/lib/"):
            out.append("/usr" + p)
    return out


def packages_of(paths):
    """The Debian package of each path, found by one dpkg -S for all of them."""
    asked = sorted({c for p in paths for c in candidates(p)})
    r = subprocess.run(["dpkg", "-S", *asked], capture_output=True, text=True)
    owner = {}
    for line in r.stdout.splitlines():
        package, sep, path = line.partition(": ")
        if sep and "," not in package:
            owner[path.strip()] = package.split(":", 1)[0].strip()
    found = {}
    for p in paths:
        for c in candidates(p):
            if c in owner:
                found[p] = owner[c]
                break
    return found


def main():
    program, libraries_tsv, notices_json = sys.argv[1:4]
    build_only = set(sys.argv[4:])
    covers = []  # (component, [patterns])
    with open(libraries_tsv, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                name, patterns = line.rstrip("\n").split("\t")
                covers.append((name, [p for p in patterns.split(",") if p and p != "-"]))
    with open(notices_json, encoding="utf-8") as f:
        components = {c["name"]: c for c in json.load(f)["components"]}

    sonames = needed(program)
    if not sonames:
        print(f"FAIL: {program} needs no shared library: not a dynamic program?")
        return 1
    paths = resolved(program)
    packages = packages_of([paths[s] for s in sonames if s in paths])
    problems = []
    for soname in sonames:
        path = paths.get(soname)
        if path is None:
            problems.append(f"{soname}: not found by ldd")
            continue
        package = packages.get(path)
        if package is None:
            problems.append(f"{soname} ({path}): no Debian package holds it")
            continue
        if package in build_only:
            continue
        names = [n for n, pats in covers if any(fnmatch.fnmatchcase(package, p) for p in pats)]
        if not names:
            problems.append(f"{soname} (package {package}): no notice in legal/components.cmake")
            continue
        for name in names:
            c = components.get(name)
            if c is None:
                problems.append(f"{soname}: the component {name} is not in the notices")
            elif not c.get("texts") or not all(t.get("text") for t in c["texts"]):
                problems.append(f"{soname}: the component {name} has no licence text")
            else:
                print(f"ok   {soname} ({package}): {name} {c.get('version', '')}")
    for p in problems:
        print(f"FAIL {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
