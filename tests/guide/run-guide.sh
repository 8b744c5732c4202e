#!/usr/bin/env bash
# Runs every `sh` block of docs/guide.md, in order, in one shell, as a new sysop would: HOME is
# a scratch directory and the package is installed into a scratch dpkg root (the staging root)
# whose usr/bin comes first on PATH; the guide's system paths (/srv/bbs, /etc/default,
# /usr/share/quorvane, /usr/libexec/quorvane) are the staging root's. Steps that change the
# machine go through stand-ins: `sudo` runs its command as it is, except `apt-get install`
# (apt-get and dpkg on the staging root, maintainer scripts included), `chown` to the package's
# account (which must exist in the staging root) and `systemctl` (printed; the unit must be
# installed). The telnet node listens on a random high port instead of 2323.
# Usage: tests/guide/run-guide.sh   (from anywhere; the package must be built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-guide-XXXXXX")
trap '[ -n "${KEEP_GUIDE:-}" ] || rm -rf "$scratch"' EXIT
stage=$scratch/root
standins=$scratch/standins
mkdir -p "$scratch/home" "$stage" "$standins"
cat > "$standins/sudo" <<STANDIN
#!/bin/sh
set -e
case "\$1 \$2" in
  "apt-get install")
    "$root/tests/package/scratch-root.sh" "$stage" "\$3"
    exec "$root/tests/package/apt-in.sh" "$stage" install "\$(realpath "\$3")" ;;
  "chown -R")
    user=\${3%%:*}
    grep -q "^\$user:" "$stage/etc/passwd" || { echo "(guide test) no account \$user" >&2; exit 1; }
    echo "(guide test) \$*"; exit 0 ;;
  "systemctl enable")
    unit=\$(echo "\$*" | awk '{ print \$NF }')
    [ -f "$stage/lib/systemd/system/\$unit" ] || { echo "(guide test) no unit \$unit" >&2; exit 1; }
    echo "(guide test) \$*"; exit 0 ;;
  "systemctl "*) echo "(guide test) \$*"; exit 0 ;;
esac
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
  sed -e "s#/usr/share/quorvane#$stage/usr/share/quorvane#g" \
      -e "s#/usr/libexec/quorvane#$stage/usr/libexec/quorvane#g" \
      -e "s#/srv/bbs#$stage/srv/bbs#g; s#/etc/default/quorvane#$stage/etc/default/quorvane#g" \
      -e "s#127.0.0.1:2323#127.0.0.1:$port#g; s#TCP-LISTEN:2323#TCP-LISTEN:$port#g" \
      >> "$scratch/guide.sh"
grep -q '^echo "--- guide block' "$scratch/guide.sh" || { echo "run-guide.sh: no sh blocks in docs/guide.md" >&2; exit 1; }

cd "$root"
HOME=$scratch/home PATH=$standins:$stage/usr/bin:$PATH bash -euo pipefail "$scratch/guide.sh" \
  > "$scratch/guide.out" 2>&1 || {
  cat "$scratch/guide.out"
  echo "run-guide.sh: a command of docs/guide.md failed (its output is above)" >&2
  exit 1
}
grep -q '^(guide test) systemctl enable --now vornaxil.socket$' "$scratch/guide.out" ||
  { echo "run-guide.sh: the guide never enables the node's socket" >&2; exit 1; }
echo "guide: $(grep -c '^--- guide block' "$scratch/guide.out") blocks of docs/guide.md ran"
