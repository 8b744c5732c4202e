#!/usr/bin/env bash
# Makes ROOT an empty Debian system for dpkg --root: a dpkg database that knows the packages
# the .deb depends on as installed (so dpkg's dependency check stays on), and nothing else.
# Usage: tests/package/scratch-root.sh ROOT DEB
# Then: dpkg --root=ROOT --force-not-root --force-script-chrootless -i DEB (tests/package/dpkg-in.sh)
set -euo pipefail
root=$1
deb=$2
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
  "$root/var/log" "$root/etc"
: > "$root/var/lib/dpkg/available"
status=$root/var/lib/dpkg/status
: > "$status"
arch=$(dpkg --print-architecture)
# Every package named in Depends, at the version this machine has (or a stand-in version).
for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/ //g'); do
  version=$(dpkg-query -W -f='${Version}' "$dep" 2>/dev/null || echo 9999)
  printf 'Package: %s\nStatus: install ok installed\nPriority: optional\nSection: misc\nMaintainer: scratch root <root@scratch.example>\nArchitecture: %s\nVersion: %s\nDescription: stand-in for the scratch root\n\n' \
    "$dep" "$arch" "$version" >> "$status"
  : > "$root/var/lib/dpkg/info/$dep.list"
done
