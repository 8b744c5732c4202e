#!/usr/bin/env bash
# apt-get on the scratch root ROOT made by scratch-root.sh, as a sysop runs it on a real system
# (`apt-get install ./FILE.deb`): apt resolves the package's dependencies against the root's
# dpkg database, then dpkg installs into the root (tests/package/dpkg-in.sh's options). No
# package list is fetched and nothing of this machine's apt or dpkg state is read or locked;
# the one "download" is the local .deb, read without apt's sandbox account.
# Usage: tests/package/apt-in.sh ROOT APT-GET-ARGUMENTS...
set -euo pipefail
root=$1
shift
mkdir -p "$root/var/lib/apt/lists/partial" "$root/var/cache/apt/archives/partial" \
  "$root/etc/apt/apt.conf.d" "$root/etc/apt/sources.list.d" "$root/etc/apt/preferences.d" \
  "$root/var/log/apt"
: > "$root/etc/apt/sources.list"
: > "$root/etc/apt/apt.conf"
PATH=$PATH:/usr/sbin:/sbin DEBIAN_FRONTEND=noninteractive APT_CONFIG=$root/etc/apt/apt.conf \
  exec apt-get -q -y \
  -o Dir::Etc="$root/etc/apt" -o Dir::State="$root/var/lib/apt" \
  -o Dir::State::status="$root/var/lib/dpkg/status" -o Dir::Cache="$root/var/cache/apt" \
  -o Dir::Log="$root/var/log/apt" \
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root \
  -o DPkg::Options::=--root="$root" -o DPkg::Options::=--force-script-chrootless \
  -o DPkg::Options::=--force-not-root -o DPkg::Options::=--log="$root/var/log/dpkg.log" \
  "$@"
