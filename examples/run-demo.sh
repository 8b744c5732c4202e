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
echo "--- door file lines 11 to 13 and 26 to 30 as the host reads them back:"
sed -n '11,13p;26,30p' "$scratch/SF/SFDOORS.DAT" | tr -d '\r' | tr '\n' ' '
echo
exit "$status"
