#!/usr/bin/env bash
# The .deb as Debian's tools and a sysop see it, in a scratch dpkg root (no real install on the
# machine that builds): lintian; apt-get install; the units through systemd-analyze verify and security; calls
# through the installed units run as systemd would (systemd-socket-activate --inetd --accept,
# with only the unit's environment), one of them across an upgrade; and a removal and a purge
# that keep the boards.
# Usage: tests/package/run-package.sh DEB
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail() { echo "run-package: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_PACKAGE:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# ---- lintian: no error, warning, pedantic or experimental tag
lintian_out=$(lintian -E --pedantic --fail-on error,warning,pedantic,experimental "$deb" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true)
[ -z "$lintian_out" ] || fail "lintian -E --pedantic reports:"$'\n'"$lintian_out"

# ---- apt-get install ./the.deb into a scratch root
root=$scratch/root
"$here/scratch-root.sh" "$root" "$deb"
"$here/apt-in.sh" "$root" install "$deb" > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "apt-get install failed"; }
if grep -q '^[WE]: ' "$scratch/install.log"; then
  fail "apt-get install warned:"$'\n'"$(grep '^[WE]: ' "$scratch/install.log")"
fi
grep -q '^quorvane:' "$root/etc/passwd" || fail "the install created no account quorvane"
units=$root/lib/systemd/system
service=$units/vornaxil@.service
for f in "$units/vornaxil.socket" "$service" "$root/usr/libexec/quorvane/vornaxil-node" \
         "$root/usr/lib/sysusers.d/quorvane.conf" "$root/etc/default/quorvane"; do
  [ -f "$f" ] || fail "${f#"$root"} was not installed"
done

# ---- the units as systemd reads them: the root's units beside the system's own targets
cp -an /lib/systemd/system/. "$units/"
verify=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
  "$units/vornaxil.socket" "$service" 2>&1) || fail "systemd-analyze verify failed:"$'\n'"$verify"
[ -z "$verify" ] || fail "systemd-analyze verify says:"$'\n'"$verify"
security=$(systemd-analyze security --offline=yes --root="$root" --threshold=30 \
  vornaxil@.service 2>&1) || fail "systemd-analyze security is above 3.0:"$'\n'"$security"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
echo "units: systemd-analyze verify clean, security exposure $exposure"

# ---- a board where the environment file says, as the sysop sets it up
board=$root/srv/bbs
mkdir -p "$board"
cp -R "$root/usr/share/quorvane/board/." "$board/"
sed '5s/^0/19200/' "$board/SF/SFDOORS.DAT" > "$board/SF/NODE1.SYS"
sed -i -e "s#=/srv/bbs#=$board#" -e 's/^QUORVANE_IDLE_SECONDS=.*/QUORVANE_IDLE_SECONDS=6/' \
  "$root/etc/default/quorvane"
edited=$(cat "$root/etc/default/quorvane")

# The service's environment exactly: its Environment= assignments, then its EnvironmentFile=,
# and the search path systemd gives every service (the root's programs first).
unit_env() {
  local env_file
  sed -n 's/^Environment=//p' "$service" | tr ' ' '\n'
  env_file=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$service")
  grep -v '^[[:space:]]*\(#\|$\)' "$root$env_file"
  echo "PATH=$root/usr/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
}
# systemd-socket-activate gives the call only the variables it is given with -E.
environment=()
while read -r assignment; do environment+=(-E "$assignment"); done < <(unit_env)
exec_start=$root$(sed -n 's/^ExecStart=//p' "$service")
# The node listens on a socket of this run's own (the unit's 127.0.0.1:2323 may be in use, and
# runs side by side must not meet); the call sees a stream connection as under the unit.
node=$scratch/node.socket
journal=$scratch/journal
systemd-socket-activate --inetd --accept -l "$node" "${environment[@]}" "$exec_start" \
  2> "$journal" &
pids+=($!)
for _ in $(seq 50); do [ -S "$node" ] && break; sleep 0.1; done
[ -S "$node" ] || fail "systemd-socket-activate did not listen"

# A caller presses Enter after WAIT seconds and keeps the line for HOLD more; what it got, as
# text without colours. (A call that ended first leaves the Enter nowhere to go: no failure.)
call() {
  { (sleep "$1"; printf '\r'; sleep "$2") 2>/dev/null || true; } |
    timeout 30 socat - "UNIX-CONNECT:$node" | LC_ALL=C tr -d '\r\000' |
    LC_ALL=C sed 's/\x1b\[[0-9;]*m//g'
}

# A telnet call through the units.
got=$(call 2 1)
grep -aq 'User Name ----=> ANN LEE' <<<"$got" || fail "a call through the units showed:"$'\n'"$got"
grep -aq '< ENTER >' <<<"$got" || fail "the call did not reach its closing prompt:"$'\n'"$got"
if grep -aq 'No key for' <<<"$got"; then fail "the call ended without its Enter:"$'\n'"$got"; fi

# A silent caller is ended by the environment file's QUORVANE_IDLE_SECONDS.
start=$SECONDS
timeout 20 socat -u "UNIX-CONNECT:$node" /dev/null || fail "a silent caller was never ended"
[ $((SECONDS - start)) -lt 15 ] || fail "a silent caller held the node $((SECONDS - start)) s"

# A failure reaches the journal with the board's paths, and the caller without them.
mkdir "$board/SF/CALLERS.TMP"
: > "$journal"
got=$(call 1 1)
rmdir "$board/SF/CALLERS.TMP"
grep -q "$board/SF/CALLERS.TMP" "$journal" || fail "the journal got no failure line: $(cat "$journal")"
if grep -aq "$board" <<<"$got"; then fail "the caller was sent the board's paths:"$'\n'"$got"; fi

# ---- an upgrade during a call: the call goes on and ends normally
upgraded=$scratch/upgraded
dpkg-deb -R "$deb" "$upgraded"
sed -i 's/^Version: \(.*\)$/Version: \1+1/' "$upgraded/DEBIAN/control"
dpkg-deb -b --root-owner-group "$upgraded" "$scratch/upgraded.deb" > /dev/null
before=$(stat -c %Y "$board/DOORS/VXL/VORNAXIL.DAT")
call 4 1 > "$scratch/call-across-upgrade" &
sleep 2
"$here/dpkg-in.sh" "$root" -i "$scratch/upgraded.deb" > "$scratch/upgrade.log" 2>&1 ||
  { cat "$scratch/upgrade.log"; fail "the upgrade failed"; }
wait $!
grep -aq '< ENTER >' "$scratch/call-across-upgrade" || fail "the call across the upgrade broke off"
if grep -aq 'No key for' "$scratch/call-across-upgrade"; then
  fail "the call across the upgrade did not take its Enter"
fi
[ "$(cat "$root/etc/default/quorvane")" = "$edited" ] || fail "the upgrade lost the sysop's edit"
grep -q '^Version: .*+1$' < <(dpkg-query --admindir="$root/var/lib/dpkg" -s quorvane) ||
  fail "the upgraded package is not the installed one"
sleep 1
[ "$(stat -c %Y "$board/DOORS/VXL/VORNAXIL.DAT")" -ge "$before" ] || fail "the member file went back"
kill "${pids[0]}" 2>/dev/null || true

# ---- removal keeps the boards and the settings; the links that enabled the socket go
mkdir -p "$root/etc/systemd/system/sockets.target.wants"
ln -s /lib/systemd/system/vornaxil.socket "$root/etc/systemd/system/sockets.target.wants/"
members=$(md5sum < "$board/DOORS/VXL/VORNAXIL.DAT")
"$here/dpkg-in.sh" "$root" -r quorvane > "$scratch/remove.log" 2>&1 ||
  { cat "$scratch/remove.log"; fail "dpkg -r failed"; }
for f in /usr/bin/vornaxil /lib/systemd/system/vornaxil.socket /usr/libexec/quorvane/vornaxil-node; do
  [ ! -e "$root$f" ] || fail "$f is still there after the removal"
done
[ ! -L "$root/etc/systemd/system/sockets.target.wants/vornaxil.socket" ] ||
  fail "the removal left the socket's enabling link"
[ "$(md5sum < "$board/DOORS/VXL/VORNAXIL.DAT")" = "$members" ] || fail "the removal changed the board"
[ -f "$root/etc/default/quorvane" ] || fail "the removal took the settings (only a purge does)"

# ---- a purge takes the settings too, and still keeps the boards
"$here/dpkg-in.sh" "$root" -P quorvane > "$scratch/purge.log" 2>&1 ||
  { cat "$scratch/purge.log"; fail "dpkg -P failed"; }
[ ! -e "$root/etc/default/quorvane" ] || fail "the purge left /etc/default/quorvane"
[ "$(md5sum < "$board/DOORS/VXL/VORNAXIL.DAT")" = "$members" ] || fail "the purge changed the board"
if dpkg-query --admindir="$root/var/lib/dpkg" -W quorvane > /dev/null 2>&1; then
  fail "dpkg still knows quorvane after the purge"
fi
echo "package: lintian clean; apt-get install, calls through the units, an upgrade during a call," \
  "remove and purge in a scratch root"
