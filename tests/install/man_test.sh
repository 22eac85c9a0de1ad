#!/usr/bin/env bash
# The man page made from docs/rurida.md: roff that groff reads without a
# warning, the sections and options of the Markdown manual, and every option
# that the command's help texts list.
#
#   man_test.sh MAN_PAGE MARKDOWN RURIDA
set -u
export LC_ALL=C
page=$1 markdown=$2 rurida=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
tmp=$(mktemp -d /tmp/rurida-man.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

head -n 1 "$page" | grep -qF "'\\\" t" || fail "the first line does not ask for tbl"
grep -qE '^\.TH RURIDA 1 ' "$page" || fail "no .TH RURIDA 1"
sed -n '/^\.SH NAME$/{n;p;}' "$page" | grep -qE '^rurida \\- .+' || fail "the NAME line is not 'rurida \\- ...'"
# No line of Markdown is left for roff to print as it is.
grep -nE '^(#|```|\|)|`' "$page" && fail "Markdown left in the page"

groff -t -man -Tutf8 -ww -z "$page" 2>"$tmp/groff.log"
[ -s "$tmp/groff.log" ] && { cat "$tmp/groff.log"; fail "groff warns"; }

# The page as a reader sees its words: fonts, no-break marks and minus signs
# taken back to plain text.
sed -E 's/\\f[BIRP]//g; s/\\%//g; s/\\-/-/g; s/\\e/\\/g; s/\\&//g' "$page" >"$tmp/page.txt"
options() { grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' "$1" | sed -E 's/^[^-]+//' | sort -u; }

sed -nE 's/^## (.*)/\1/p' "$markdown" | tr '[:lower:]' '[:upper:]' | sort >"$tmp/md.sections"
sed -nE 's/^\.SH (.*)/\1/p' "$page" | grep -vx NAME | sort >"$tmp/page.sections"
diff -u "$tmp/md.sections" "$tmp/page.sections" || fail "the sections differ from the Markdown's"

options "$markdown" >"$tmp/md.options"
options "$tmp/page.txt" >"$tmp/page.options"
diff -u "$tmp/md.options" "$tmp/page.options" || fail "the options differ from the Markdown's"
[ "$(wc -l <"$tmp/md.options")" -ge 20 ] || fail "only $(wc -l <"$tmp/md.options") options found"

# Every option of every help text is in the manual. The subcommands are
# those of the overview's usage lines.
"$rurida" --help >"$tmp/help" || fail "rurida --help failed"
for sub in $(sed -nE 's/^(Usage:| +) rurida ([a-z]+) .*/\2/p' "$tmp/help"); do
  "$rurida" "$sub" --help >>"$tmp/help" || fail "rurida $sub --help failed"
  grep -q "^\.TP$" "$page" && grep -qE "^\\\\fB\\\\%$sub( |\\\\fR)" "$page" || fail "no entry for the subcommand $sub"
done
options "$tmp/help" | comm -23 - "$tmp/page.options" >"$tmp/missing"
[ -s "$tmp/missing" ] && { cat "$tmp/missing"; fail "options of the help texts that the manual does not describe"; }

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "man page: $(wc -l <"$tmp/page.options") options, $(wc -l <"$tmp/page.sections") sections, as in the Markdown"
