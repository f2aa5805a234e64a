#!/usr/bin/env bash
# Checks the Debian package as a user meets it: check-package.sh DEB.
# Its contents and control fields, its stripped binaries, the AppStream and
# desktop files, lintian; then, as root, it is installed with apt-get, both
# programs are run from the installed files, and it is removed again, which
# must leave none of its files behind.
set -uo pipefail

deb=$(realpath "${1:?usage: check-package.sh DEB}")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

version=$(dpkg-deb -f "$deb" Version)
echo "== $(basename "$deb"): version $version"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/games/velmora /usr/bin/velmora-capture /usr/share/applications/velmora.desktop \
    /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/velmora.png \
    /usr/share/man/man6/velmora.6.gz /usr/share/man/man1/velmora-capture.1.gz \
    /usr/share/metainfo/io.github.velmora.velmora.metainfo.xml /usr/share/doc/velmora/copyright /usr/share/doc/velmora/changelog.gz; do
    grep -qxF "$path" "$work/contents" || fail "$path is not in the package"
done

[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "section $(dpkg-deb -f "$deb" Section), not games"
[ "$(dpkg-deb -f "$deb" Suggests)" = ffmpeg ] || fail "suggests '$(dpkg-deb -f "$deb" Suggests)', not ffmpeg"
depends=$(dpkg-deb -f "$deb" Depends)
sed 's/, /\n/g' <<<"$depends" | awk '{print $1}' >"$work/depends"
for library in libc6 libsdl2-2.0-0 libopenmpt0 libpng16-16 libsndfile1 libstdc++6; do
    grep -qxF "$library" "$work/depends" || fail "no dependency on $library: $depends"
done
grep -qE '^[^<]+ <[^@ ]+@[^> ]+>$' <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "no maintainer with an address"

dpkg-deb -x "$deb" "$work/root"
for binary in usr/games/velmora usr/bin/velmora-capture; do
    file "$work/root/$binary" | grep -q ', stripped' || fail "$binary is not stripped"
done
head -1 "$work/root/usr/share/doc/velmora/copyright" |
    grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
zcat "$work/root/usr/share/doc/velmora/changelog.gz" | head -1 | grep -q "^velmora ($version) " ||
    fail "the changelog does not start with version $version"
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/io.github.velmora.velmora.metainfo.xml" ||
    fail "the metainfo has no release $version"
grep -qxF 'Exec=/usr/games/velmora' "$work/root/usr/share/applications/velmora.desktop" ||
    fail "the menu entry does not start /usr/games/velmora"

# The AppStream description with the menu entry it names, pedantically: not
# a single remark.
echo "== appstreamcli validate-tree --pedantic --no-net"
appstreamcli validate-tree --pedantic --no-net "$work/root" | tee "$work/appstream"
grep -qE '^ *[EWIP]: ' "$work/appstream" && fail "appstreamcli reported the lines above"
echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/velmora.desktop" | tee "$work/desktop"
[ -s "$work/desktop" ] && fail "desktop-file-validate reported the lines above"
echo "== lintian"
lintian --info "$deb" 2>&1 | grep -E '^[EWI]: ' | tee "$work/lintian"
grep -E '^[EW]: ' "$work/lintian" &&
    fail "lintian reported the lines above"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing needs root"
elif dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "install ok installed"; then
    fail "a velmora package is installed already; not touching it"
else
    echo "== apt-get install $deb"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y "$deb" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "apt-get install failed"; }
    shown=$(/usr/games/velmora --version)
    echo "/usr/games/velmora --version: $shown"
    [ "$shown" = "velmora $version" ] || fail "the installed intro says '$shown'"
    mkdir "$work/tmp"
    TMPDIR=$work/tmp /usr/bin/velmora-capture --frames 10 --png "$work/png" || fail "the installed capture failed"
    count=$(find "$work/png" -name 'frame-*.png' | wc -l)
    [ "$count" -eq 10 ] || fail "the installed capture wrote $count PNG files, not 10"
    file "$work/png/frame-000010.png" | grep -q '640 x 480' || fail "frame 10 is not a 640 x 480 PNG"
    [ -z "$(ls -A "$work/tmp")" ] || fail "the capture left $(ls -A "$work/tmp") in its TMPDIR"
    echo "== apt-get remove --purge velmora"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 remove --purge -y velmora >"$work/remove.log" 2>&1 ||
        { cat "$work/remove.log"; fail "apt-get remove failed"; }
    dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "installed" && fail "still installed after the removal"
    while read -r path; do
        [ -z "$path" ] || [ "${path%/}" != "$path" ] && continue
        [ -e "$path" ] && fail "left behind: $path"
    done <"$work/contents"
    [ -e /usr/share/doc/velmora ] && fail "left behind: /usr/share/doc/velmora"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "The package passed every check."
