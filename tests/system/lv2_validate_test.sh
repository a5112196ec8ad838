#!/usr/bin/env bash
# The LV2 bundle's metadata against the LV2 standard's schemas: lv2_validate (lv2-dev, with
# sord_validate from sordi) may report exactly the errors of lv2_validate_known.txt, no
# other and none fewer.
set -euo pipefail

build=${KORVANES_BUILD_DIR:?KORVANES_BUILD_DIR is not set}
source_dir=${KORVANES_SOURCE_DIR:?KORVANES_SOURCE_DIR is not set}
bundle="$build/Korvanes_artefacts/Release/LV2/Duzuvez_AvuzezavUva.lv2"
uri="https://tarnwell-audio-plugins.invalid/plugins/Duzuvez_AvuzezavUva"
known="$source_dir/tests/system/lv2_validate_known.txt"

fail() { echo "lv2_validate_test: $*" >&2; exit 1; }

for tool in lv2_validate sord_validate; do
    command -v "$tool" > /dev/null || { echo "lv2_validate_test: $tool is not installed, skipped"; exit 77; }
done
[ -d "$bundle" ] || { echo "lv2_validate_test: no bundle at $bundle, skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# lv2_validate exits 1 when it finds errors; what they are is checked below.
lv2_validate "$bundle"/*.ttl > "$work/summary.txt" 2> "$work/report.txt" || true
grep -q "^Found [0-9]* errors" "$work/summary.txt" || fail "lv2_validate did not run: $(cat "$work/summary.txt" "$work/report.txt")"

# One line an error: the message, then subject, predicate and object, in short names.
# (sord_validate colours its report even into a file.)
sed 's/\x1b\[[0-9;]*m//g' "$work/report.txt" | awk '
    /^error: / { if (rec != "") print rec; rec = substr($0, 8); next }
    /^[[:space:]]+[^[:space:]]/ { if (rec != "") { sub(/^[[:space:]]+/, ""); rec = rec " | " $0 }; next }
    END { if (rec != "") print rec }' \
    | sed -e "s|$uri:|plug:|g" -e 's|<\{0,1\}http://lv2plug.in/ns/lv2core#\([A-Za-z]*\)>\{0,1\}|lv2:\1|g' \
    | LC_ALL=C sort > "$work/errors.txt"
grep -v '^#' "$known" | LC_ALL=C sort > "$work/known.txt"

found=$(sed -n 's/^Found \([0-9]*\) errors.*/\1/p' "$work/summary.txt")
[ "$found" -eq "$(wc -l < "$work/errors.txt")" ] || fail "read $(wc -l < "$work/errors.txt") of $found errors"

new=$(LC_ALL=C comm -23 "$work/errors.txt" "$work/known.txt")
gone=$(LC_ALL=C comm -13 "$work/errors.txt" "$work/known.txt")
[ -z "$new" ] || fail "errors that are not known:
$new"
[ -z "$gone" ] || fail "known errors no longer reported (take them out of $known):
$gone"

echo "lv2_validate_test: passed ($found known errors)"
