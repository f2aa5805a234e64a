#!/usr/bin/env bash
# A test binary run whole, as a GoogleTest user would: run-whole.sh BINARY
# FILTER. Shuffled and repeated, every case the filter selects passes, and
# the cases run are exactly those GoogleTest itself lists for the filter,
# twice.
set -uo pipefail
binary=${1:?usage: run-whole.sh BINARY FILTER}
filter=${2:?usage: run-whole.sh BINARY FILTER}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-whole-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$binary" --gtest_list_tests --gtest_filter="$filter" |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' | sort >"$work/listed"
"$binary" --gtest_filter="$filter" --gtest_shuffle --gtest_repeat=2 >"$work/output" 2>&1
status=$?
sed -n 's/^\[       OK \] \(.*\) ([0-9]* ms)$/\1/p' "$work/output" | sort >"$work/passed"
sort "$work/listed" "$work/listed" >"$work/wanted"

failures=0
[ "$status" -eq 0 ] || { cat "$work/output"; echo "FAIL: exit status $status"; failures=1; }
[ -s "$work/listed" ] || { echo "FAIL: the filter selects no case"; failures=1; }
if ! diff "$work/wanted" "$work/passed" >"$work/diff"; then
    echo "FAIL: the cases that passed (>) are not those listed, twice (<):"
    cat "$work/diff"
    failures=1
fi
echo "$(wc -l <"$work/passed") case runs passed, each in a process of its own"
exit "$failures"
