#!/bin/sh
# Fails when a tracked C or C++ source differs from the house style in .clang-format.
cd "$(dirname "$0")/.." || exit 2
command -v clang-format >/dev/null 2>&1 || { echo "clang-format not found (Debian package clang-format)" >&2; exit 2; }
git ls-files '*.cpp' '*.h' '*.cc' '*.c' | xargs clang-format --dry-run --Werror
