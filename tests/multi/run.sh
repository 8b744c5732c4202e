#!/usr/bin/env bash
# Two machines on one board. A GlusterFS volume is served from a network namespace of its own
# and mounted through FUSE by two client namespaces, machine A and machine B, on addresses that
# exist inside those namespaces only. A's programs run here; B's in pid, mount and host-name
# namespaces of their own, where B's mount stands over A's path, so both see the board at one
# path through different clients and pids repeat as on two machines. The volume and the mounts
# are made by the guide's several-machines blocks (docs/guide.md), run through stand-ins; then
# the stress scenarios run with half of the nodes on each machine, against the same checks as
# on one machine. Everything is taken down by process id on every exit.
#
# Usage: tests/multi/run.sh BUILD_DIR [short|long|negative|bench]
#   short     the scenarios' short forms (the form inside `make stress`)
#   long      their long forms (`make multi`)
#   negative  GlusterFS's default caches left on: the scenarios are expected to fail there; the
#             run prints what failed and exits 0 (a documented demonstration, not a test)
#   bench     the volume's per-call, lock and rewrite costs beside local disk (`make bench`)
# QUORVANE_MULTI_SKIP_STRESS=1 leaves out the stress scenarios, QUORVANE_MULTI_TESTS=REGEX runs
# only those it matches (when working on this script or on one scenario).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [short|long|negative|bench]}" && pwd)
mode=${2:-long}
case $mode in short | long | negative | bench) ;; *) echo "run.sh: unknown mode $mode" >&2; exit 2 ;; esac

if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
  echo "two-machine test skipped: it needs root and /dev/fuse"
  exit 0
fi
"$root/tools/install-deps.sh" glusterfs-server glusterfs-client iproute2 util-linux || exit 1

started=$(date +%s)
id=qv$$
scratch=$(mktemp -d "/tmp/quorvane-multi-$id-XXXXXX")
ns_server=$id-srv
ns_a=$id-a
ns_b=$id-b
server=10.77.0.1 # on the server namespace's bridge only
holder=""        # the process whose namespaces are machine B's

say() { echo "multi: $*"; }

pid_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Stops the process whose pid file is $1, waiting for it a few seconds, then kills it.
stop_by_pidfile() {
  local pid
  [ -f "$1" ] || return 0
  pid=$(cat "$1")
  pid_alive "$pid" || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do pid_alive "$pid" || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
}

take_down() {
  set +e
  if pid_alive "$holder"; then kill -9 "$holder"; wait "$holder" 2>/dev/null; fi
  for m in a b; do
    if mountpoint -q "$scratch/$m"; then umount "$scratch/$m" 2>/dev/null || umount -l "$scratch/$m"; fi
    stop_by_pidfile "$scratch/client-$m.pid"
  done
  for f in "$scratch"/run/vols/*/*.pid; do
    [ -f "$f" ] || continue
    # The brick's socket is named by glusterd (its -S argument); it is removed with the brick.
    brick_socket=$(tr '\0' '\n' <"/proc/$(cat "$f")/cmdline" 2>/dev/null | sed -n '/^-S$/{n;p}')
    stop_by_pidfile "$f"
    case $brick_socket in /var/run/gluster/*.socket) rm -f "$brick_socket" ;; esac
  done
  stop_by_pidfile "$scratch/glusterd.pid"
  for ns in "$ns_a" "$ns_b" "$ns_server"; do ip netns del "$ns" 2>/dev/null; done
  # The brick's log and socket carry the scratch directory's unique name.
  brick_log=${scratch#/}/brick-root/board
  rm -f "/var/log/glusterfs/bricks/${brick_log//\//-}.log"
  [ -n "${KEEP_MULTI:-}" ] || rm -rf "$scratch"
}
trap take_down EXIT
trap 'exit 130' INT TERM

# --- the network: a bridge in the server's namespace, a veth pair to each machine ---
ip netns add "$ns_server" && ip netns add "$ns_a" && ip netns add "$ns_b" || exit 1
ip -n "$ns_server" link set lo up
ip -n "$ns_server" link add br0 type bridge
ip -n "$ns_server" addr add "$server/24" dev br0
ip -n "$ns_server" link set br0 up
n=2
for m in a b; do
  ns=$id-$m
  ip -n "$ns_server" link add "to-$m" type veth peer name eth0 netns "$ns" || exit 1
  ip -n "$ns_server" link set "to-$m" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.77.0.$n/24" dev eth0
  ip -n "$ns" link set eth0 up
  n=$((n + 1))
done

# --- stand-ins for the guide's machine-wide steps ---
# `sudo` runs its command as it is, except: apt-get installs through the project's installer;
# systemctl starts glusterd in the server's namespace with a working directory, run directory
# and command socket in the scratch directory; gluster talks to that glusterd; the FUSE client
# runs in the machine's network namespace (MULTI_MACHINE) with a pid file. In the negative run
# the cache settings are left out.
mkdir -p "$scratch/standins" "$scratch/brick-root" "$scratch/run" "$scratch/glusterd" "$scratch/log" \
  "$scratch/a" "$scratch/b"
cat >"$scratch/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $scratch/glusterd
    option run-directory $scratch/run
    option glusterd-sockfile $scratch/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address $server
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
cat >"$scratch/standins/sudo" <<EOF
#!/usr/bin/env bash
set -e
case "\$1" in
apt-get) shift; while [ "\${1#-}" != "\$1" ] || [ "\$1" = install ]; do shift; done
  exec "$root/tools/install-deps.sh" "\$@" ;;
systemctl) [ "\$*" = "systemctl enable --now glusterd" ] || { echo "(test) \$*"; exit 0; }
  nsenter --net=/run/netns/$ns_server glusterd -f "$scratch/glusterd.vol" -p "$scratch/glusterd.pid" \\
    --log-file="$scratch/log/glusterd.log"
  for _ in \$(seq 100); do [ -S "$scratch/glusterd.socket" ] && exit 0; sleep 0.1; done
  echo "glusterd did not start" >&2; exit 1 ;;
gluster) shift
  if [ "$mode" = negative ] && [ "\$1 \$3" = "volume board" ] && [ "\$2" = set ]; then
    echo "(negative run) not set: \$*"; exit 0
  fi
  exec nsenter --net=/run/netns/$ns_server gluster --mode=script --glusterd-sock="$scratch/glusterd.socket" \\
    --log-file="$scratch/log/cli.log" "\$@" ;;
glusterfs) shift; machine=\${MULTI_MACHINE:?}
  args=()
  for a in "\$@"; do
    case "$mode:\$a" in negative:--*-timeout=0 | negative:--fopen-keep-cache=off | negative:--direct-io-mode=enable) ;;
    *) args+=("\$a") ;; esac
  done
  exec nsenter --net=/run/netns/$id-\$machine glusterfs -p "$scratch/client-\$machine.pid" \\
    --log-file="$scratch/log/client-\$machine.log" "\${args[@]}" ;;
*) exec "\$@" ;;
esac
EOF
chmod 755 "$scratch/standins/sudo"

# The guide's blocks of one kind ("```sh KIND"), with its names turned into this run's.
guide_blocks() {
  awk -v kind="$1" '$0 == "```sh " kind { on = 1; next } /^```/ { on = 0 } on' "$root/docs/guide.md" |
    sed -e "s#/srv/gluster/board#$scratch/brick-root/board#g" -e "s#/srv/bbs#${2:-/srv/bbs}#g" \
      -e "s#fileserver#$server#g" -e "s#/usr/share/doc/quorvane/examples#$root/examples#g"
}
run_guide() { # KIND MOUNT MACHINE
  local text
  text=$(guide_blocks "$1" "${2:-}")
  [ -n "$text" ] || { echo "multi: no \"sh $1\" block in docs/guide.md" >&2; exit 1; }
  say "guide, $1 blocks${3:+ on machine $3}"
  (cd "$scratch" && PATH=$scratch/standins:$build/bin:$PATH MULTI_MACHINE=${3:-} HOME=$scratch \
    bash -euo pipefail -c "$text") >"$scratch/log/guide-$1-${3:-server}.out" 2>&1 || {
    cat "$scratch/log/guide-$1-${3:-server}.out"
    echo "multi: a command of the guide's \"sh $1\" blocks failed (its output is above)" >&2
    exit 1
  }
}

run_guide file-server "" ""
run_guide each-machine "$scratch/a" a
run_guide each-machine "$scratch/b" b

# One machine sets the board up and looks at it; the other sees it through its own client,
# also after remounting.
run_guide one-machine "$scratch/a" a
# The door's check tells the sysop that the board is on a shared file system, and what it needs.
grep -q '^note     data directory: on a network or FUSE file system (fuse.glusterfs): every machine must mount it with entry-timeout=0' \
  "$scratch/log/guide-one-machine-a.out" || {
  cat "$scratch/log/guide-one-machine-a.out"
  echo "multi: vornaxil --check did not name the shared file system" >&2
  exit 1
}
board_cfg=DOORS/VXL/VORNAXIL.CFG
[ -f "$scratch/b/$board_cfg" ] || { echo "multi: machine B does not see machine A's board" >&2; exit 1; }
run_guide remount "$scratch/b" b
[ -f "$scratch/b/$board_cfg" ] || { echo "multi: machine B does not see the board after remounting" >&2; exit 1; }

# Machine B: its own pid, mount and host-name namespaces; B's mount over A's path.
unshare --mount --uts --pid --fork --kill-child --propagation private \
  sh -c "mount --bind '$scratch/b' '$scratch/a' && hostname quorvane-machine-b && exec sleep infinity" &
holder=$!
b_init=""
sleep_exe=$(readlink -f "$(command -v sleep)")
for _ in $(seq 100); do
  b_init=$(tr -d ' ' <"/proc/$holder/task/$holder/children" 2>/dev/null)
  [ -n "$b_init" ] && [ "$(readlink "/proc/$b_init/exe" 2>/dev/null)" = "$sleep_exe" ] && break
  b_init=""
  sleep 0.1
done
[ -n "$b_init" ] || { echo "multi: machine B's namespaces did not come up" >&2; exit 1; }
[ "$(nsenter --target "$b_init" --mount stat -c %d "$scratch/a")" = "$(stat -c %d "$scratch/b")" ] &&
  nsenter --target "$b_init" --mount test -f "$scratch/a/$board_cfg" ||
  { echo "multi: machine B's mount is not at the board's path" >&2; exit 1; }

if [ "$mode" = bench ]; then
  mkdir -p "$scratch/a/bench" "$scratch/local"
  "$build/bin/quorvane_volume_bench" "$build/bin" "$scratch/a/bench" "$scratch/local" \
    "$build/multi-run-time"
  exit $?
fi

mkdir -p "$scratch/a/tmp"
form=short
[ "$mode" = long ] && form=long
say "stress scenarios ($form), odd nodes on machine A, even nodes and REBUILD on machine B"
status=0
[ -n "${QUORVANE_MULTI_SKIP_STRESS:-}" ] || (cd "$build" && TMPDIR=$scratch/a/tmp QUORVANE_STRESS=$form QUORVANE_STRESS_MACHINE_B=$b_init \
  ctest -L stress -R "${QUORVANE_MULTI_TESTS:-ManyNodes|KilledCalls|KilledRebuild}" --output-on-failure) || status=$?

# A machine cut off the network in the middle of a call (the file server's ping timeout cut to
# a few seconds for the test): its call ends with the file system's error on its own console
# and standard error, since VORNAXIL.ERR on the share cannot take the line; a call on the other
# machine meanwhile is not held up, and the first call after the server has freed the lost
# machine's locks puts back the queued file the lost call had taken.
cut_off_machine() {
  local vxl=$scratch/a/DOORS/VXL ping=5 out_b=$scratch/log/cut-b.out waited
  local run_env=(env QUORVANE_DRIVE_C="$scratch/a")
  say "machine B cut off the network during a call"
  nsenter --net=/run/netns/$ns_server gluster --mode=script --glusterd-sock="$scratch/glusterd.socket" \
    --log-file="$scratch/log/cli.log" volume set board network.ping-timeout $ping >/dev/null || return 1
  mkdir -p "$scratch/a/FILES"
  echo "for the caller" >"$scratch/a/FILES/CUT.TXT"
  for node in 1 2; do cp "$scratch/a/SF/SFDOORS.DAT" "$scratch/a/SF/NODE$node.SYS"; done
  (cd "$vxl" && "${run_env[@]}" "$build/bin/bracklen" queue "ANN LEE" "$scratch/a/FILES/CUT.TXT" "Cut-off test") \
    >/dev/null || return 1
  # B's call waits at the queue menu for a key that comes only once B is cut off.
  mkfifo "$scratch/keys-b"
  exec 7<>"$scratch/keys-b"
  nsenter --target "$b_init" --mount --uts --pid -- "${run_env[@]}" \
    sh -c "cd '$vxl' && exec '$build/bin/vornaxil' 'C:\\SF\\NODE2.SYS'" <"$scratch/keys-b" >"$out_b" 2>&1 &
  local call_b=$!
  for waited in $(seq 200); do grep -qs "CUT.TXT" "$out_b" && break; sleep 0.1; done
  grep -q "CUT.TXT" "$out_b" || { cat "$out_b"; echo "multi: B's call did not reach its queue menu" >&2; return 1; }
  ip -n "$ns_b" link set eth0 down
  printf 'Q' >&7
  # Meanwhile a call on A goes through: the queued file is out of the list, in B's keeping.
  (cd "$vxl" && "${run_env[@]}" "$build/bin/vornaxil" 'C:\SF\NODE1.SYS' <<<$'Q\r\r') >"$scratch/log/cut-a1.out" 2>&1 ||
    { cat "$scratch/log/cut-a1.out"; echo "multi: A's call failed while B was cut off" >&2; return 1; }
  wait "$call_b"
  local status_b=$?
  exec 7>&-
  grep -q "Transport endpoint is not connected" "$out_b" && [ "$status_b" = 1 ] || {
    cat "$out_b"
    echo "multi: B's call did not end with the file system's error (status $status_b)" >&2
    return 1
  }
  ! grep -qs "Transport endpoint" "$vxl/VORNAXIL.ERR" ||
    { echo "multi: VORNAXIL.ERR took a line that B could not have written there" >&2; return 1; }
  say "B's call ended: $(grep -m1 'Transport endpoint is not connected' "$out_b")"
  ip -n "$ns_b" link set eth0 up
  # The server frees B's locks once it has given up B's old connection (its ping timeout, or
  # B's client coming back): until then a call on A leaves the file in B's keeping.
  local back="" began=$SECONDS
  for waited in $(seq 60); do
    (cd "$vxl" && "${run_env[@]}" "$build/bin/vornaxil" 'C:\SF\NODE1.SYS' <<<$'Q\r\r') >"$scratch/log/cut-a2.out" 2>&1 ||
      { cat "$scratch/log/cut-a2.out"; echo "multi: A's call failed after B came back" >&2; return 1; }
    grep -q "CUT.TXT" "$scratch/log/cut-a2.out" && { back=yes; break; }
    sleep 2
  done
  [ -n "$back" ] || {
    cat "$scratch/log/cut-a2.out"
    echo "multi: the queued file that B's lost call had taken did not come back" >&2
    return 1
  }
  say "the queued file came back to a call on A $((SECONDS - began)) s after B's link was up again"
  grep -c "CUT.TXT" "$vxl/VORNAXIL.SND" | grep -qx 1 ||
    { echo "multi: the queued file is not in VORNAXIL.SND once" >&2; return 1; }
  # B's own calls go on once its client has reconnected by itself (no remount).
  for waited in $(seq 60); do
    nsenter --target "$b_init" --mount test -f "$vxl/VORNAXIL.CFG" 2>/dev/null && break
    sleep 1
  done
  nsenter --target "$b_init" --mount --uts --pid -- "${run_env[@]}" \
    sh -c "cd '$vxl' && exec '$build/bin/vornaxil' 'C:\\SF\\NODE2.SYS'" <<<$'Q\r\r' >"$scratch/log/cut-b2.out" 2>&1 ||
    { cat "$scratch/log/cut-b2.out"; echo "multi: B's call failed after B came back" >&2; return 1; }
  return 0
}
if [ "$status" = 0 ] && [ "$mode" != negative ]; then cut_off_machine || status=1; fi

elapsed=$(($(date +%s) - started))
if [ "$mode" = negative ]; then
  say "negative run with GlusterFS's default caches: the scenarios $([ $status = 0 ] && echo passed || echo failed, as expected) (${elapsed} s)"
  exit 0
fi
[ "$status" = 0 ] && echo "$mode $elapsed" >"$build/multi-run-time"
say "$([ $status = 0 ] && echo passed || echo FAILED) in ${elapsed} s"
exit "$status"
