#!/usr/bin/env bash
# Installing Sorvel: `cmake --install` into a throw-away prefix gives the
# layout the program expects, built for x86-64-v3 rather than the build
# machine's processor, and the Debian package that `cpack -G DEB`
# builds installs into /opt/sorvel with a valid desktop entry. The package
# is removed again at the end; when /opt/sorvel holds something else the
# package half is skipped (exit 77) so nothing of the machine is touched.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
installed_by_us=""
cleanup() {
  if [ -n "$installed_by_us" ]; then dpkg -r sorvel >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. A throw-away prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/sorvel libexec/sorvel/sorvel-credentials share/sorvel/Sorvel-build.json share/sorvel/Sorvel-update.json \
            share/applications/sorvel.desktop share/icons/hicolor/256x256/apps/sorvel.png \
            share/icons/hicolor/16x16/apps/sorvel.png; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install left out $file"
done
cmp -s "$build/libexec/sorvel/sorvel-credentials" "$work/prefix/libexec/sorvel/sorvel-credentials" \
  || fail "the installed broker differs from the one the application carries"
jq -e '.version == "1.0.0" and (.revision | length == 40) and (.sourceHash | length == 64)' \
  "$work/prefix/share/sorvel/Sorvel-build.json" >/dev/null || fail "Sorvel-build.json is not a build identity"
desktop-file-validate "$work/prefix/share/applications/sorvel.desktop" || fail "the desktop entry is not valid"
# The program runs on other processors than the build machine's: nothing past
# x86-64-v3, so no AVX-512 instruction (the only users of the zmm registers).
if objdump -d --no-show-raw-insn "$work/prefix/bin/sorvel" | grep -q '%zmm'; then
  fail "the installed program uses AVX-512 instructions (built for the build machine's processor)"
fi

# 2. The Debian package.
(cd "$work" && cpack --config "$(realpath "$build")/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null)
package="$(ls "$work"/package/sorvel_*_amd64.deb)"
contents="$(dpkg-deb --contents "$package")"
grep -q '\./opt/sorvel/bin/sorvel$' <<<"$contents" || fail "the package does not hold /opt/sorvel/bin/sorvel"
if [ "$(id -u)" != 0 ] || [ -e /opt/sorvel ] || dpkg -s sorvel >/dev/null 2>&1; then
  echo "SKIP: installing the package needs root and a free /opt/sorvel"
  exit 77
fi
installed_by_us=1
dpkg -i "$package" >/dev/null || fail "dpkg -i failed"
[ -x /opt/sorvel/bin/sorvel ] || fail "no /opt/sorvel/bin/sorvel"
desktop-file-validate /usr/share/applications/sorvel.desktop || fail "the installed desktop entry is not valid"
grep -qx 'Exec=/opt/sorvel/bin/sorvel' /usr/share/applications/sorvel.desktop || fail "the entry does not start /opt/sorvel/bin/sorvel"
[ -e /usr/share/icons/hicolor/256x256/apps/sorvel.png ] || fail "the icon is not in the hicolor theme"
mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="$work/home/data" timeout 20 /opt/sorvel/bin/sorvel --mcp </dev/null >/dev/null 2>&1 \
  || fail "the installed program does not start"
ldd /opt/sorvel/bin/sorvel | grep -q "not found" && fail "the installed program misses a library"
dpkg -r sorvel >/dev/null
installed_by_us=""
[ ! -e /usr/share/applications/sorvel.desktop ] || fail "removing the package left the desktop entry"
[ ! -e /opt/sorvel/bin/sorvel ] || fail "removing the package left the program"
echo "1 passed, 0 failed"
