#!/bin/sh
# Fails when a room's library outside platform/ calls a system call of the seam's list itself,
# or makes a system call the seam does not list: every call goes through platform/'s table,
# so tests can fail it. The caller's line room keeps the termios2 ioctls only.
# Usage: tools/check-seam.sh BUILD_DIR
cd "$(dirname "$0")/.." || exit 2
build=${1:-build}
listed=$(sed -n '/define QUORVANE_SYSTEM_CALLS/,/^$/p' platform/system_call_list.h |
  grep -oE 'X\([^,]+, *[a-z_0-9]+, *[a-z_0-9]+' | awk -F, '{gsub(/ /, "", $3); print $3}' | sort -u)
[ -n "$listed" ] || { echo "check-seam: no system call list in platform/system_call_list.h" >&2; exit 2; }
# Calls that are no system call of ours to route (the C library's own work) or that the seam
# leaves to a room on purpose.
allowed='getenv snprintf iconv iconv_open iconv_close localeconv nl_langinfo'
status=0
for room in common door editor rebuild screen upgrade door/serial; do
  for lib in "$build/$room"/lib*.a; do
    [ -f "$lib" ] || { echo "check-seam: no library in $build/$room (build first)" >&2; exit 2; }
    extra=
    [ "$room" = door/serial ] && extra=ioctl
    for name in $(nm -u "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u |
      grep -vE '^(_Z|__|_Unwind|_GLOBAL_OFFSET_TABLE_|mem|str|std)'); do
      case " $allowed $extra " in *" $name "*) continue ;; esac
      if printf '%s\n' "$listed" | grep -qx "$name"; then
        echo "check-seam: $lib calls $name itself; call it through platform/'s table (os::$name)"
      else
        echo "check-seam: $lib calls $name, which platform/'s system call list does not hold"
      fi
      status=1
    done
  done
done
exit $status
