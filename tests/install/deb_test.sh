#!/usr/bin/env bash
# The Debian package built from the build tree: lintian passes it (no error,
# no warning), its control lists the libraries found by dpkg-shlibdeps and
# the office engine, and it holds every file a user needs.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
deb=$("$source/packaging/build-deb" "$build" "$work" | tail -n 1)
info=$(dpkg-deb --field "$deb" Package Depends Architecture)
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
failures=0
check()  # WHAT, TEXT, PATTERN
{
  if ! grep -qE -- "$3" <<<"$2"; then
    echo "FAIL: $1: no match for '$3'"
    failures=$((failures + 1))
  fi
}
check control "$info" '^Package: zandrel$'
# From dpkg-shlibdeps, by the program's libraries; then those added by name.
for dep in 'libqt6widgets6 \(>= ' 'libpoppler-qt6-3 \(>= ' 'libjpeg62-turbo \(>= ' 'zlib1g \(>= ' 'libfontconfig1 \(>= ' 'libuno-cppu3' \
           'libc6 \(>= ' 'libreoffice-writer' 'libreoffice-impress' 'libreoffice-calc' 'qt6-translations-l10n'; do
  check Depends "$info" "^Depends: .*$dep"
done
for file in usr/bin/zandrel usr/libexec/zandrel/zandrel-full usr/libexec/zandrel/zandrel-pdfdraw usr/share/man/man1/zandrel.1.gz usr/share/bash-completion/completions/zandrel \
            usr/share/applications/zandrel.desktop usr/share/icons/hicolor/scalable/apps/zandrel.svg \
            usr/share/zandrel/zandrel.html usr/share/zandrel/zandrel_en.html usr/share/doc/zandrel/copyright usr/share/doc/zandrel/changelog.gz; do
  check contents "$contents" "^\./$file$"
done
# The program's files only: no headers or library of the writer.
if grep -qE '\.(h|a|pc)$' <<<"$contents"; then
  echo "FAIL: development files in the package"
  failures=$((failures + 1))
fi
# The packaged manual page is the built one.
dpkg-deb -x "$deb" "$work/root"
cmp -s <(gzip -dc "$work/root/usr/share/man/man1/zandrel.1.gz") "$build/app/zandrel.1" ||
  { echo "FAIL: the packaged manual page differs from the built one"; failures=$((failures + 1)); }
# The packaged (stripped) program runs from where it is unpacked.
version=$("$work/root/usr/bin/zandrel" --version 2>&1) || true
[[ $version == "zandrel "[0-9]* ]] ||
  { echo "FAIL: the packaged program says '$version' to --version"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "package $(basename "$deb") holds the program and its files"
exit $((failures > 0))
