#!/bin/sh
# A small tour of tavi on scratch directories: two drives, C: on /tmp and D: on
# /dev/shm, so the second move crosses filesystems (copy, then delete).
set -eu
tavi=${1:-build/tavi}
c=$(mktemp -d /tmp/tavi-demo-c.XXXXXX)
d=$(mktemp -d /dev/shm/tavi-demo-d.XXXXXX)
trap 'rm -rf "$c" "$d"' EXIT

mkdir "$c/DOWN"
printf 'first\r\n' >"$c/DOWN/NEWS.LZH"
printf 'second\r\n' >"$c/DOWN/MAIL.LZH"
printf 'keep me\r\n' >"$c/DOWN/README.TXT"
export TAVI_DRIVES="C=$c;D=$d"

echo "\$ tavi -v2 'C:\\DOWN\\*.lzh' 'D:\\ARC\\'"
"$tavi" -v2 'C:\DOWN\*.lzh' 'D:\ARC\'
echo "\$ tavi -v2 'C:\\DOWN\\README.TXT' 'C:\\DOWN\\*.BAK'"
"$tavi" -v2 'C:\DOWN\README.TXT' 'C:\DOWN\*.BAK'
echo "C: now holds:"; (cd "$c" && find . -type f | sort)
echo "D: now holds:"; (cd "$d" && find . -type f | sort)
