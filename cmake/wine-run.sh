#!/bin/sh
# Runs a cross-built test program under Wine for CTest and the test listing. Under
# load, Wine has been seen to end a run before the program wrote a byte (once among
# the unit tests of a two-CPU CI run, not reproduced in thousands more). A test
# program that starts writes its first line at once and flushes it, so a failed run
# with no output at all never reached the tests: it is tried once more, and says so.
set -u
out=$(mktemp "${TMPDIR:-/tmp}/tavi-wine-run.XXXXXX") || exit 125
trap 'rm -f "$out"' EXIT
trap 'exit 143' TERM INT
"${TAVI_WINE:-wine}" "$@" >"$out"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
    echo "wine-run.sh: wine ended with status $status before the program wrote anything; running it once more" >&2
    "${TAVI_WINE:-wine}" "$@" >"$out"
    status=$?
fi
cat "$out"
exit "$status"
