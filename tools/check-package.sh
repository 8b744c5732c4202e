#!/usr/bin/env bash
# Checks what `make package` built: the .deb's files, its Depends, and its programs' --version
# and --help run from the package's own files; the manual pages lint clean; lintian, the units,
# an install, an upgrade and a removal in a scratch root (tests/package/run-package.sh); the
# guide's commands run (tests/guide/run-guide.sh). Usage: tools/check-package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
fail() { echo "check-package: $*" >&2; exit 1; }

mandoc -T lint -W warning "$root"/docs/man/*.[158] || fail "manual pages do not lint clean"

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb=$build/quorvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb (run make package)"

files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
doc=./usr/share/doc/quorvane
man=./usr/share/man
for f in ./usr/bin/vornaxil ./usr/bin/vornaxil-rebuild ./usr/bin/vxlift ./usr/bin/bracklen \
         $man/man1/vornaxil.1.gz $man/man1/vornaxil-rebuild.1.gz $man/man1/vxlift.1.gz \
         $man/man1/bracklen.1.gz $man/man5/quorvane.5.gz $man/man8/vornaxil-node.8.gz \
         $doc/guide.md $doc/README.md $doc/copyright $doc/changelog.gz \
         ./usr/share/quorvane/board/DOORS/VXL/VORNAXIL.CFG ./usr/share/quorvane/board/SF/SFDOORS.DAT \
         ./lib/systemd/system/vornaxil.socket ./lib/systemd/system/vornaxil@.service \
         ./usr/libexec/quorvane/vornaxil-node ./usr/lib/sysusers.d/quorvane.conf \
         ./etc/default/quorvane; do
  grep -qxF "$f" <<<"$files" || fail "$f is not in the package"
done
bins=$(grep '^./usr/bin/.' <<<"$files" | sort | tr '\n' ' ')
[ "$bins" = "./usr/bin/bracklen ./usr/bin/vornaxil ./usr/bin/vornaxil-rebuild ./usr/bin/vxlift " ] ||
  fail "usr/bin holds $bins"

depends=$(dpkg-deb -f "$deb" Depends)
grep -qE '(^|, )lrzsz($|,| )' <<<"$depends" || fail "Depends is \"$depends\", without lrzsz"
[ "$(dpkg-deb -f "$deb" Package)" = quorvane ] || fail "the package is not named quorvane"

unpacked=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-deb-XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for p in vornaxil vornaxil-rebuild vxlift bracklen; do
  got=$("$unpacked/usr/bin/$p" --version) || fail "$p --version failed"
  [ "$got" = "Quorvane $version" ] || fail "$p --version says \"$got\""
  first=$("$unpacked/usr/bin/$p" --help | head -n 1)
  case "$first" in "Usage: $p" | "Usage: $p "*) ;; *) fail "$p --help starts \"$first\"" ;; esac
done
echo "package: $(basename "$deb"), Depends: $depends; four programs answer Quorvane $version"

"$root/tests/package/run-package.sh" "$deb"
"$root/tests/guide/run-guide.sh"
