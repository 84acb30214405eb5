#!/usr/bin/env python3
"""Prints three measures of how src/ hangs together, from its own files:

  - the longest chain of project includes (file -> file -> ...) among src/;
  - how many files of src/, apps/, tests/ and fuzz/ include the shared
    record header, src/process/state.h;
  - how many functions take the daemon record whole (a "Daemon&" parameter,
    counted once per declaration or definition line in src/).

Run from the project root: tools/house-measures.py
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ("*.h", "*.cpp")


def files_under(folder):
    base = ROOT / folder
    found = []
    for pattern in SOURCES:
        found.extend(base.rglob(pattern))
    return sorted(found)


def includes_of(path):
    names = []
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        match = INCLUDE.match(line)
        if match:
            names.append(match.group(1))
    return names


def include_graph():
    """src/-relative name -> the src/ files it includes (those that exist)."""
    graph = {}
    for path in files_under("src"):
        name = str(path.relative_to(ROOT / "src"))
        graph[name] = [n for n in includes_of(path) if (ROOT / "src" / n).is_file()]
    return graph


def longest_chain(graph):
    memo = {}

    def chain_from(name, visiting):
        if name in memo:
            return memo[name]
        if name in visiting:  # a loop: stop the chain here
            return [name]
        visiting.add(name)
        best = [name]
        for child in graph.get(name, []):
            candidate = [name] + chain_from(child, visiting)
            if len(candidate) > len(best):
                best = candidate
        visiting.discard(name)
        memo[name] = best
        return best

    longest = []
    for name in sorted(graph):
        chain = chain_from(name, set())
        if len(chain) > len(longest):
            longest = chain
    return longest


def state_includers():
    count = 0
    for folder in ("src", "apps", "tests", "fuzz"):
        for path in files_under(folder):
            if "process/state.h" in includes_of(path):
                count += 1
    return count


def daemon_whole_functions():
    pattern = re.compile(r"\bDaemon&")
    count = 0
    for path in files_under("src"):
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            stripped = line.strip()
            if stripped.startswith("//"):
                continue
            if pattern.search(stripped) and "(" in stripped:
                count += 1
    return count


def main():
    chain = longest_chain(include_graph())
    print(f"longest include chain in src/: {len(chain)} files")
    print("  " + " -> ".join(chain))
    print(f"files including process/state.h: {state_includers()}")
    print(f"lines in src/ declaring or defining a function with a Daemon& parameter: {daemon_whole_functions()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
