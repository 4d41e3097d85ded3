#!/usr/bin/env bash
# Installs the writer library from a build tree into a private prefix, then
# builds the README's example (which includes <zandrel/pdf/...>) as an
# outside project through find_package(ZandrelPdf), with a C++ standard of
# its own, and through pkg-config with two -std flags of the user's choice,
# runs them and checks the PDF files they write with qpdf and pdftotext.
# Usage: outside_project.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-outside.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" --component Development >/dev/null

# The installed headers are the API: the library's internal reach and the
# metafile translator stay out.
inc="$work/prefix/include/zandrel/pdf"
[ -f "$inc/document.h" ] || { echo "document.h is not installed" >&2; exit 1; }
for internal in internal emf; do
  [ ! -e "$inc/$internal" ] || { echo "$internal/ is installed" >&2; exit 1; }
done
! grep -rq "SetOffsetLimitForTesting" "$inc" || { echo "a testing hook is installed" >&2; exit 1; }
# An earlier standard is told what is needed before anything else.
printf '#include <zandrel/pdf/document.h>\nint main() { return 0; }\n' >"$work/old.cpp"
if c++ -std=c++17 -fsyntax-only -I"$work/prefix/include" "$work/old.cpp" 2>"$work/old.err"; then
  echo "the headers compiled at C++17" >&2; exit 1
fi
grep -q "needs C++20" "$work/old.err" || { echo "no word of C++20 at C++17:" >&2; head -5 "$work/old.err" >&2; exit 1; }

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
grep -q '^#include <zandrel/pdf/document.h>' "$work/project/main.cpp" ||
  { echo "the README's example does not include <zandrel/pdf/document.h>" >&2; exit 1; }
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(outside CXX)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
find_package(ZandrelPdf 1.5 REQUIRED)
add_executable(outside main.cpp)
target_link_libraries(outside PRIVATE Zandrel::pdf)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/project/build" >/dev/null
# The project's own standard is kept (the library asks for 20 or later).
grep -Eq -- '-std=c\+\+(23|2b)' "$work/project/build/CMakeFiles/outside.dir/flags.make" ||
  { echo "find_package changed the project's C++ standard" >&2; exit 1; }

# The same source through pkg-config.
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name zandrel-pdf.pc)")
read -r -a flags <<<"$(pkg-config --cflags --libs zandrel-pdf)"
# pkg-config states the standard the headers need and forces none.
[[ " ${flags[*]} " != *" -std="* ]] || { echo "pkg-config forces a C++ standard: ${flags[*]}" >&2; exit 1; }
[ "$(pkg-config --variable=cxx_standard zandrel-pdf)" = c++20 ] || { echo "no cxx_standard in the .pc file" >&2; exit 1; }
for std in c++20 gnu++23; do
  c++ -std=$std -o "$work/outside-pc-$std" "$work/project/main.cpp" "${flags[@]}"
done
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
for program in "$work/project/build/outside" "$work/outside-pc-c++20" "$work/outside-pc-gnu++23"; do
  run=$(mktemp -d "$work/run.XXXXXX")
  pdftoppm -jpeg -r 72 -singlefile "$work/square.pdf" "$run/photo" 2>/dev/null
  (cd "$run" && "$program")
  qpdf --check "$run/out.pdf" >/dev/null
  pdftotext "$run/out.pdf" - | grep -q 'Hello, see http://example.com' ||
    { echo "$program: the page text is missing" >&2; exit 1; }
  [ "$(pdfimages -list "$run/out.pdf" | awk 'NR > 2 && $3 == "image" && $9 == "jpeg"' | wc -l)" -eq 1 ] ||
    { echo "$program: the photo is missing" >&2; exit 1; }
done
echo "outside project built with find_package (C++23) and pkg-config (c++20, gnu++23), all ran"
