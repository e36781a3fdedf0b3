#!/usr/bin/env bash
# The tree's C++ against .clang-format: `format.sh check` fails on any drift
# (make test runs it), `format.sh fix` rewrites the files (make format).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(find app bench client platform testserver tests updater \
  \( -name '*.cpp' -o -name '*.h' \) | sort)
case ${1:-check} in
  check) clang-format --dry-run --Werror "${files[@]}" ;;
  fix) clang-format -i "${files[@]}" ;;
  *) echo "usage: format.sh [check|fix]" >&2; exit 2 ;;
esac
