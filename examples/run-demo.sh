#!/bin/sh
# Runs one local call of the sample board on this terminal: the board is copied to a scratch
# directory that stands for drive C:, so the sample stays as it is. Usage: run-demo.sh BIN_DIR
set -eu
bin_dir=$(cd "${1:?usage: run-demo.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin_dir/vornaxil" ] || { echo "run-demo.sh: no vornaxil in $bin_dir (run make first)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
cp -R "$here/board/." "$scratch/"
mkdir -p "$scratch/SF/MSGS"

# The host wrote C:\SF\ paths into the door file; C: is the scratch directory.
export QUORVANE_DRIVE_C="$scratch"
cd "$scratch/DOORS/VXL"
echo "Sample board in $scratch (drive C:). A local call of ANN LEE follows; press a key at < ENTER >."
echo
status=0
"$bin_dir/vornaxil" 'C:\SF\SFDOORS.DAT' || status=$?
echo
echo "vornaxil ended with status $status. What the call left behind:"
for f in VORNAXIL.ERR VERIFY.LST "$scratch/SF/CALLERS.TMP"; do
  [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
done
# Door line N of the file the call wrote back for the host.
line() { sed -n "${1}p" "$scratch/SF/SFDOORS.DAT" | tr -d '\r'; }
echo "--- the door file as the host reads it back:"
echo "level $(line 11), files uploaded $(line 12), downloaded $(line 13);" \
  "today $(line 26) files and $(line 28) bytes downloaded, bank allowance $(line 27) bytes;" \
  "kilobytes uploaded $(line 29), downloaded $(line 30)"
exit "$status"
