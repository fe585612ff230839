#!/bin/sh
# zem-play.1 and the manual against zem-play --help: the page has the same
# options, each in both, and the manual holds --help's text as it is; the
# page renders without a warning from groff or man (lintian's groff-message
# check).
#
# usage: man_page_test.sh ZEM_PLAY MAN_PAGE MANUAL
set -eu
player=$1
page=$2
manual=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zem-man-page.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The options at the start of --help's option lines ("  -q, --quiet  ...").
"$player" --help | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' | tr ',' '\n' | tr -d ' ' |
    LC_ALL=C sort > "$work/help"
# The options that head the entries (.TP) of the page's OPTIONS.
awk '/^\.SH /{ section = $2 } section == "OPTIONS" && after_tp { print } { after_tp = ($0 == ".TP") }' "$page" |
    grep -o '\\-\(\\-\)\{0,1\}[A-Za-z]\([a-z]\|\\-[a-z]\)*' | sed 's/\\-/-/g' | LC_ALL=C sort > "$work/man"
[ -s "$work/help" ] || fail "found no options in zem-play --help"
diff -u "$work/help" "$work/man" > "$work/diff" || { cat "$work/diff" >&2; fail "--help (-) and the page's OPTIONS (+) differ"; }

# The manual's block below "<!-- zem-play --help -->".
awk '$0 == "<!-- zem-play --help -->" { state = 1; next }
    state == 1 { state = ($0 == "```") ? 2 : 0; next }
    state == 2 && $0 == "```" { exit }
    state == 2 { print }' "$manual" > "$work/manual"
"$player" --help | diff -u - "$work/manual" > "$work/diff" ||
    { cat "$work/diff" >&2; fail "--help (-) and the text in ${manual##*/} (+) differ"; }

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || fail "the page has no $section"
done

LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" > /dev/null 2> "$work/warnings"
[ ! -s "$work/warnings" ] || { cat "$work/warnings" >&2; fail "the page renders with warnings"; }
echo "zem-play.1: $(wc -l < "$work/help") options, as in --help; renders without warnings; ${manual##*/} shows --help"
