#!/usr/bin/env bash
# Fails, naming the files, when a C++ file under src/, tests/ or bench/ differs from what
# clang-format makes of it with the root .clang-format. To fix: clang-format -i <files>.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "format-check: $CLANG_FORMAT not found (scripts/setup.sh installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                                    'bench/*.cpp' 'bench/*.h')
status=0
report=$("$CLANG_FORMAT" --dry-run --Werror "${files[@]}" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t unformatted < <(grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' <<<"$report" |
                             cut -d: -f1 | sort -u)
  if [ ${#unformatted[@]} -eq 0 ]; then
    echo "format-check: $CLANG_FORMAT failed:" >&2
    echo "$report" >&2
    exit 1
  fi
  echo "format-check: ${#unformatted[@]} file(s) not formatted with the root .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "format-check: fix with: $CLANG_FORMAT -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
