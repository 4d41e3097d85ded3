#!/usr/bin/env bash
# Installs the writer library from a build tree into a private prefix, then
# builds the README's example as an outside project twice, through
# find_package(ZandrelPdf) and through pkg-config, runs both and checks
# the PDF files they write with qpdf and pdftotext.
# Usage: outside_project.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-outside.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" --component Development >/dev/null

# The example as the README shows it: its #include lines, then its body
# inside main().
mkdir -p "$work/project"
block=$(awk '/^## Using the writer/ {on = 1} on && /^```cpp/ {inblock = 1; next} inblock && /^```/ {exit} inblock' \
  "$source/README.md")
[ -n "$block" ] || { echo "no example under 'Using the writer' in README.md" >&2; exit 1; }
{
  grep '^#include' <<<"$block"
  echo 'int main()'
  echo '{'
  grep -v '^#include' <<<"$block"
  echo '}'
} >"$work/project/main.cpp"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(outside CXX)
find_package(ZandrelPdf 1.5 REQUIRED)
add_executable(outside main.cpp)
target_link_libraries(outside PRIVATE Zandrel::pdf)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/project/build" >/dev/null

# The same source through pkg-config.
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name zandrel-pdf.pc)")
read -r -a flags <<<"$(pkg-config --cflags --libs zandrel-pdf)"
c++ -o "$work/outside-pc" "$work/project/main.cpp" "${flags[@]}"
# For a shared build of the library; a static one needs nothing at run time.
export LD_LIBRARY_PATH
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zandrel-pdf)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

# The example embeds photo.jpg: a small picture made by poppler from a
# one-page PDF with a red square.
cat >"$work/square.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] /Contents 4 0 R >> endobj
4 0 obj << /Length 34 >> stream
1 0 0 rg 8 8 32 16 re f 0 0 1 rg
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
for program in "$work/project/build/outside" "$work/outside-pc"; do
  run=$(mktemp -d "$work/run.XXXXXX")
  pdftoppm -jpeg -r 72 -singlefile "$work/square.pdf" "$run/photo" 2>/dev/null
  (cd "$run" && "$program")
  qpdf --check "$run/out.pdf" >/dev/null
  pdftotext "$run/out.pdf" - | grep -q 'Hello, see http://example.com' ||
    { echo "$program: the page text is missing" >&2; exit 1; }
  [ "$(pdfimages -list "$run/out.pdf" | awk 'NR > 2 && $3 == "image" && $9 == "jpeg"' | wc -l)" -eq 1 ] ||
    { echo "$program: the photo is missing" >&2; exit 1; }
done
echo "outside project built with find_package and pkg-config, both ran"
