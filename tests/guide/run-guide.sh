#!/usr/bin/env bash
# Runs every `sh` block of docs/guide.md, in order, in one shell, as a new sysop would: HOME is
# a scratch directory and the package is installed into a staging root whose usr/bin comes
# first on PATH. Steps that change the machine go through stand-ins: `sudo` runs its command
# as it is, except `dpkg -i` (extracts the package into the staging root) and `systemctl`
# (printed; the units it would start were copied into the staging root's /etc). The telnet
# node listens on a random high port instead of 2323.
# Usage: tests/guide/run-guide.sh   (from anywhere; the package must be built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-guide-XXXXXX")
trap '[ -n "${KEEP_GUIDE:-}" ] || rm -rf "$scratch"' EXIT
stage=$scratch/root
standins=$scratch/standins
mkdir -p "$scratch/home" "$stage/etc/systemd/system" "$standins"
cat > "$standins/sudo" <<STANDIN
#!/bin/sh
if [ "\$1" = dpkg ] && [ "\$2" = -i ]; then exec dpkg-deb -x "\$3" "$stage"; fi
if [ "\$1" = systemctl ]; then echo "(guide test) systemctl \$*"; exit 0; fi
exec "\$@"
STANDIN
chmod 755 "$standins/sudo"

# The guide's telnet node listens on 2323; here on a port of its own, so that runs side by
# side do not meet.
port=$((20000 + RANDOM % 20000))
# A node the guide starts in the background never outlives the run.
echo "trap 'jobs -p | xargs -r kill 2>/dev/null || true' EXIT" > "$scratch/guide.sh"
awk '/^```sh$/ { on = 1; n++; print "echo \"--- guide block " n "\""; next }
     /^```/    { on = 0; next }
     on' "$root/docs/guide.md" |
  sed -e "s#/usr/share/doc/quorvane#$stage/usr/share/doc/quorvane#g" \
      -e "s#/etc/systemd/system#$stage/etc/systemd/system#g" \
      -e "s#127.0.0.1:2323#127.0.0.1:$port#g; s#TCP-LISTEN:2323#TCP-LISTEN:$port#g" \
      >> "$scratch/guide.sh"
grep -q '^--- guide block\|^echo "--- guide block' "$scratch/guide.sh" || { echo "run-guide.sh: no sh blocks in docs/guide.md" >&2; exit 1; }

cd "$root"
HOME=$scratch/home PATH=$standins:$stage/usr/bin:$PATH bash -euo pipefail "$scratch/guide.sh" \
  > "$scratch/guide.out" 2>&1 || {
  cat "$scratch/guide.out"
  echo "run-guide.sh: a command of docs/guide.md failed (its output is above)" >&2
  exit 1
}
# The units the guide installs are where systemd would look for them.
for unit in vornaxil.socket vornaxil@.service; do
  [ -f "$stage/etc/systemd/system/$unit" ] || { echo "run-guide.sh: $unit not installed" >&2; exit 1; }
done
echo "guide: $(grep -c '^--- guide block' "$scratch/guide.out") blocks of docs/guide.md ran"
