#!/bin/sh
# Checks (or, with --fix, applies) the tree's one C/C++ style, .clang-format,
# on every source and header of the project's own folders.
# Usage: scripts/check_format.sh [--fix]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
    echo "check_format: clang-format is not installed (Debian package clang-format)" >&2
    exit 77
fi
files=$(find include kernel codes front decoder encoder drivers probe tiled cli tests bench fuzz \
    windows python -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null | sort)
if [ "${1:-}" = --fix ]; then
    echo "$files" | xargs clang-format -i
else
    echo "$files" | xargs clang-format --dry-run -Werror
fi
