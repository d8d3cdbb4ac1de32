#!/usr/bin/env bash
# The set-up's dry path says what it would install, and with everything installed the set-up
# says nothing and asks for nothing.
# Usage: SetupTest.sh SETUP
set -euo pipefail
setup=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
printf '# installed on every Debian machine\nbash\ncoreutils\n' >"$tmp/have.txt"
printf 'bash\ncorvia-no-such-package service=corvia-none\n\ncorvia-no-such-package\n' >"$tmp/want.txt"

out=$("$setup" "$tmp/have.txt" 2>&1) || fail "exit code $? with everything installed"
[ -z "$out" ] || fail "with everything installed it said: $out"
out=$("$setup" --dry-run "$tmp/have.txt" 2>&1)
[ "$out" = "setup: nothing to install" ] || fail "dry run said: $out"
out=$("$setup" --dry-run "$tmp/have.txt" "$tmp/want.txt" 2>&1)
[ "$out" = "setup: would install: corvia-no-such-package" ] || fail "dry run said: $out"
if "$setup" --dry-run "$tmp/none.txt" >/dev/null 2>&1; then fail "a missing list is accepted"; fi
echo "set-up dry path and quiet path"
