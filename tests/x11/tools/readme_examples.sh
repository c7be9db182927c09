#!/usr/bin/env bash
# Runs every pavro-tool example of the README as written (with the built tool in place of
# "build/release/src/tools/pavro-tool") and fails unless each exits 0 and prints its JSON
# answer through a pipe. Runs on the session's display, with private per-user folders.
#   readme_examples.sh README.md /path/to/pavro-tool
set -uo pipefail
readme=$1
tool=$2
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under scripts/xvfb-session"; exit 77; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_STATE_HOME=$home/state XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp
mkdir -p "$TMPDIR"
unset PAVRO_PLATFORM

prefix='build/release/src/tools/pavro-tool'
count=0
failed=0
while IFS= read -r line; do
  command=${line#    }
  command=${command//$prefix/$(printf '%q' "$tool")}
  count=$((count + 1))
  out=$(bash -c "$command" | cat)  # a pipe, as a user's script would read the answer
  status=$?
  if [ "$status" -ne 0 ] || [ -z "$out" ] || ! grep -q '^[[{]' <<<"$out"; then
    echo "FAILED (exit $status): $line"
    echo "$out" | head -20
    failed=$((failed + 1))
  else
    echo "ok: $line"
  fi
done < <(grep -E "^    ([A-Z_]+=[^ ]+ )*$prefix" "$readme")

[ "$count" -gt 0 ] || { echo "no pavro-tool examples found in $readme"; exit 1; }
echo "$count examples, $failed failed"
[ "$failed" -eq 0 ]
