#!/bin/sh
# Starts the Wine server of this build's own prefix (WINEPREFIX) and keeps it warm
# for five idle minutes, so that each test costs a few milliseconds instead of a cold
# start. The first program of a fresh server starts Wine's helper processes, which
# keep whatever descriptors that program had: it runs on /dev/null, never on the
# pipes of a test harness.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name this build's own Wine prefix}"
mkdir -p "$WINEPREFIX"
wineserver -p300 </dev/null >/dev/null 2>&1 || true
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
