#!/usr/bin/env bash
# Staging keeps what the user changed in the program directory and brings the rest up to date.
# Usage: StageTest.sh CMAKE STAGE_SCRIPT
set -euo pipefail
cmake=$1
script=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data=$tmp/data
stage=$tmp/stage
mkdir -p "$data/TEMPLATE"
stage() { "$cmake" -DDATA_DIR="$data" -DSTAGE_DIR="$stage" -P "$script" >"$tmp/out" 2>&1; }
fail() { echo "FAILED: $*"; cat "$tmp/out"; exit 1; }
expect() { [ "$(cat "$stage/$1")" = "$2" ] || fail "$1 holds '$(cat "$stage/$1")', not '$2'"; }

printf 'proxyport=8384' >"$data/TEMPLATE/oem.cfg"
printf 'logo 1' >"$data/TEMPLATE/logo.gif"
stage
expect TEMPLATE/oem.cfg 'proxyport=8384'
expect TEMPLATE/logo.gif 'logo 1'

# The user changes the port; the next release changes both files.
printf 'proxyport=9000' >"$stage/TEMPLATE/oem.cfg"
printf 'proxyport=8385' >"$data/TEMPLATE/oem.cfg"
printf 'logo 2' >"$data/TEMPLATE/logo.gif"
stage
expect TEMPLATE/oem.cfg 'proxyport=9000'
grep -q "Kept $stage/TEMPLATE/oem.cfg" "$tmp/out" || fail "the kept file is not named"
expect TEMPLATE/logo.gif 'logo 2'

# Staged again unchanged: still kept; a deleted file comes back; a new one arrives.
rm "$stage/TEMPLATE/logo.gif"
printf 'new' >"$data/TEMPLATE/new.htm"
stage
expect TEMPLATE/oem.cfg 'proxyport=9000'
expect TEMPLATE/logo.gif 'logo 2'
expect TEMPLATE/new.htm 'new'

# Put back as it was shipped last, the file follows the next release again.
printf 'proxyport=8385' >"$stage/TEMPLATE/oem.cfg"
stage
printf 'proxyport=8386' >"$data/TEMPLATE/oem.cfg"
stage
expect TEMPLATE/oem.cfg 'proxyport=8386'

# A directory staged before the manifest existed: a changed file is kept, as it may be the user's.
rm "$stage/.shipped.cfg"
printf 'mine' >"$stage/TEMPLATE/new.htm"
stage
expect TEMPLATE/new.htm 'mine'
echo "staging keeps changed files"
