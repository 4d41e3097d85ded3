#!/usr/bin/env bash
# Tab completion of zandrel as bash-completion runs it, against the built
# program's --help. Usage: completion_test.sh PROGRAM COMPLETION_FILE
set -uo pipefail
program=$(realpath "$1")
completion=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
ln -s "$program" "$work/zandrel"
export PATH="$work:$PATH"
cd "$work"
touch in.jpg out.pdf
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

# The words offered for a command line (the cursor at its end).
offered()
{
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zandrel zandrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' '
}

failures=0
expect()  # LINE, then words that must be offered; words after -- must not
{
    local line=$1 got w absent=0
    shift
    got=" $(offered "$line")"
    for w in "$@"; do
        if [[ $w == -- && $absent == 0 ]]; then absent=1; continue; fi
        if [[ $absent == 0 && $got != *" $w "* ]] || [[ $absent == 1 && $got == *" $w "* ]]; then
            echo "FAIL: '$line' offers [$got]; '$w' $([[ $absent == 1 ]] && echo "must not" || echo "must") be offered"
            failures=$((failures + 1))
        fi
    done
}

expect 'zandrel ' picture word ppt -- --force
expect 'zandrel p' picture ppt -- word
expect 'zandrel --' --help --version
expect 'zandrel picture --pa' --paper -- --per-page
expect 'zandrel picture in.jpg out.pdf --paper ' A4 A3 A2 -- 1
expect 'zandrel ppt in out.pdf --per-page ' 1 2 3 4 6 9 -- A4
expect 'zandrel word in out.pdf --' --quality --force --open --user-password-file --key-length --allow -- --paper --per-page
expect 'zandrel word --key-length ' 40 128
expect 'zandrel word --encryption ' aes-128 aes-256 rc4-128 rc4-40
expect 'zandrel picture --user-password-file ' in.jpg out.pdf
expect 'zandrel picture in' in.jpg

# Every command and option of --help is offered somewhere.
help=$("$program" --help)
all=" $(offered 'zandrel ') $(offered 'zandrel --')"
for c in $(awk '/^  zandrel [a-z]/ { print $2 }' <<<"$help" | sort -u); do
  all+=" $(offered "zandrel $c -")"
done
for w in $(awk '/^  zandrel [a-z]/ { print $2 }' <<<"$help") $(grep -oE -- '(^|[ [])--[a-z][a-z0-9-]*' <<<"$help" | tr -d ' ['); do
  if [[ $all != *" $w "* ]]; then
    echo "FAIL: '$w' of --help is never offered"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "completion offers every command and option of --help"
exit $((failures > 0))
