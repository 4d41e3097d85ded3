#!/usr/bin/env bash
# Every text of the window's sources has its English translation: lupdate
# reads the sources into a copy of the catalogue, which must then hold no
# unfinished or empty entry. Usage: translations_test.sh LUPDATE SOURCE_DIR
set -euo pipefail
lupdate=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-ts.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source/app/gui/zandrel_en.ts" "$work/"
"$lupdate" -silent -I "$source" -locations none -no-obsolete -source-language zh_CN -target-language en_US \
  "$source/app/gui" -ts "$work/zandrel_en.ts"
count=$(grep -c '<source>' "$work/zandrel_en.ts")
unfinished=$(grep -B1 -E '<translation type="unfinished"|<translation>\s*</translation>' "$work/zandrel_en.ts" |
  grep -o '<source>.*</source>' || true)
if [ -n "$unfinished" ]; then
  echo "FAIL: texts without an English translation in app/gui/zandrel_en.ts"
  echo "(cmake --build build --target update_translations, then translate them):"
  printf '%s\n' "$unfinished"
  exit 1
fi
[ "$count" -gt 40 ] || { echo "FAIL: only $count texts read from the sources"; exit 1; }
echo "all $count texts of the window have their English translation"
