#!/usr/bin/env bash
# The shipped pages as a user's browser gets them: the data directory staged with the built
# delivery into a temporary program directory, delivery started there on a free loopback
# port, and the pseudo host's pages fetched through its proxy with curl. Each must come back
# rendered: status 200, a body, and no page-language syntax left in it.
# Usage: ShippedPagesTest.sh CMAKE STAGE_SCRIPT DATA_DIR DELIVERY
set -euo pipefail
cmake=$1
script=$(realpath "$2")
data=$(realpath "$3")
delivery=$(realpath "$4")
if ! command -v curl >/dev/null; then
  [ -z "${CORVIA_REQUIRE_CLIENTS:-}" ] || { echo "FAILED: curl is missing"; exit 1; }
  echo "curl is missing: skipped"
  exit 0
fi
tmp=$(mktemp -d)
engine=
cleanup() {
  if [ -n "$engine" ]; then
    kill "$engine" 2>/dev/null || true
    wait "$engine" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
stage=$tmp/stage
log=$tmp/delivery.log
fail() {
  echo "FAILED: $*"
  echo "--- delivery's output"
  cat "$log" 2>/dev/null || true
  exit 1
}
"$cmake" -DDATA_DIR="$data" -DSTAGE_DIR="$stage" -DPROGRAM="$delivery" -P "$script" \
  >"$tmp/stage.out" 2>&1 || { cat "$tmp/stage.out"; fail "staging failed"; }
export CORVIA_RUNTIME_DIR=$tmp/run CORVIA_CONFIG_DIR=$tmp/config \
  CORVIA_REGISTRY_DIR=$tmp/config/registry CORVIA_SECRET_DIR=$tmp/secret \
  CORVIA_WINDOWS_DIR=$tmp/windows
unset DISPLAY WAYLAND_DISPLAY

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The free port may be taken by another program before delivery binds it: then it is started
# again on a fresh one.
proxy=
for _ in 1 2 3; do
  port=$(free_port)
  sed -i "s/^proxyport=.*/proxyport=$port/" "$stage/TEMPLATE/oem.cfg"
  (cd "$stage" && exec ./delivery -bn) >"$log" 2>&1 &
  engine=$!
  for _ in $(seq 1 300); do
    if grep -q '^delivery: the proxy listens on ' "$log"; then
      proxy=127.0.0.1:$port
      break 2
    fi
    kill -0 "$engine" 2>/dev/null || break
    sleep 0.1
  done
  kill "$engine" 2>/dev/null || true
  wait "$engine" 2>/dev/null || true
  engine=
  grep -q 'cannot listen' "$log" || fail "delivery never said where its proxy listens"
done
[ -n "$proxy" ] || fail "no free port could be listened on"

# The pseudo host's pages may first redirect to a fresh directory, so redirects are followed.
for url in http://corvia.local/ http://corvia.local/offline.htm http://corvia.local/offlinep.htm \
  http://corvia.local/status.htm http://corvia.local/1sttime.htm; do
  code=$(curl -s -L --max-time 30 -o "$tmp/page" -w '%{http_code}' -x "$proxy" "$url") ||
    fail "$url: curl ended with $?"
  [ "$code" = 200 ] || fail "$url answered $code"
  grep -q '<h1>' "$tmp/page" || fail "$url has no heading: $(cat "$tmp/page")"
  if grep -n -E '\{\?|<(repeat|if|else)[ >]|</(repeat|if)>|Unable to find template' "$tmp/page"; then
    fail "$url holds page-language syntax that was not rendered"
  fi
done
echo "the shipped pages came back rendered through $proxy"
