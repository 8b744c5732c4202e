#!/usr/bin/env bash
# dpkg on the scratch root ROOT made by scratch-root.sh: maintainer scripts run here with
# DPKG_ROOT set, as for any installation into another root.
# Usage: tests/package/dpkg-in.sh ROOT DPKG-ARGUMENTS...
set -euo pipefail
root=$1
shift
PATH=$PATH:/usr/sbin:/sbin exec dpkg --root="$root" --force-not-root --force-script-chrootless \
  --log="$root/var/log/dpkg.log" "$@"
