#!/usr/bin/env bash
# The shipped pages as a user's browser gets them: the data directory staged with the built
# delivery into a temporary program directory, delivery started there on a free loopback
# port, and the pseudo host's pages fetched through its proxy with curl, first with no
# subscription, then with 50. Each must come back rendered (status 200, no page-language
# syntax and no unfilled variable left in it, PageCheck.py); a page carries the run's token
# on every command link and form and a label on every field; a banner, which goes into a
# site's pages, carries no command at all. The subscription and settings forms are sent as a
# browser fills them, and a click on the pseudo host's image map is followed.
# Usage: ShippedPagesTest.sh CMAKE STAGE_SCRIPT DATA_DIR DELIVERY
set -euo pipefail
cmake=$1
script=$(realpath "$2")
data=$(realpath "$3")
delivery=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
if ! command -v curl >/dev/null; then
  [ -z "${CORVIA_REQUIRE_CLIENTS:-}" ] || { echo "FAILED: curl is missing"; exit 1; }
  echo "curl is missing: skipped"
  exit 0
fi
tmp=$(mktemp -d)
engine=
cleanup() {
  if [ -n "$engine" ]; then
    # The helper that started delivery ends it, then itself.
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

# delivery on a free loopback port, started as the browser tests start it: the helper prints
# the port once the proxy listens (trying another port when that one was taken meanwhile) and
# stays until it is told to end, which ends delivery too.
exec {serving}< <(exec python3 "$here/corvia_browser.py" serve "$stage" "$log" 2>"$tmp/serve.err")
engine=$!
read -r port <&"$serving" || fail "delivery did not start: $(cat "$tmp/serve.err")"
proxy=127.0.0.1:$port

secret=s3cret-pw
checker=$here/PageCheck.py
host=http://corvia.local

# fetch URL FILE: the page as the browser ends up with it (redirects followed).
fetch() {
  local code
  code=$(curl -s -L --max-time 30 -o "$2" -w '%{http_code}' -x "$proxy" "$1") ||
    fail "$1: curl ended with $?"
  [ "$code" = 200 ] || fail "$1 answered $code: $(cat "$2")"
}

# check URL KIND: fetches and reads one page; its token joins the others of the run.
check() {
  local out
  fetch "$1" "$tmp/page"
  out=$(python3 "$checker" check "$tmp/page" "$2" 2>&1) || fail "$1: $out"
  if grep -q "$secret" "$tmp/page"; then
    fail "$1 shows a stored password"
  fi
  [ -z "$out" ] || echo "$out" >>"$tmp/tokens"
}

# Every shipped template, as a page of the pseudo host. The includes are parts of the others.
check_all() {
  local file name kind
  check "$host/" page
  for file in "$data"/TEMPLATE/*.htm; do
    name=$(basename "$file")
    case $name in
      style.htm | nav.htm) continue ;;
      freshtop.htm | freshbot.htm | freshness.htm | surftool.htm | rectool.htm) kind=banner ;;
      *) kind=page ;;
    esac
    check "$host/$name" "$kind"
  done
}

# post BODY: sends a form to the pseudo host; prints where the browser is sent.
post() {
  curl -s --max-time 30 -o /dev/null -w '%{http_code} %{redirect_url}' -x "$proxy" \
    --data "$1" "$host/" || fail "the form could not be sent: curl ended with $?"
}

check_all
fetch "$host/" "$tmp/page"
grep -q 'No site is subscribed yet' "$tmp/page" || fail "the start page lists sites in an empty program"

# The subscription form, filled in and sent as a browser sends it.
fetch "$host/new.htm" "$tmp/new"
body=$(python3 "$checker" form "$tmp/new" 0 pc_specpage=http://127.0.0.1:9/first/ \
  pc_specname=First-site pc_specdig=2 pc_specboundary=domain pc_packagetype=Business \
  pc_siteschedule='#2' pc_siteusername=reader \
  pc_sitepassword=$secret) || fail "the subscription form: $body"
answer=$(post "$body")
[ "$answer" = "302 $host/home.htm" ] || fail "the subscription form was answered $answer"
fetch "$host/" "$tmp/page"
grep -q '>First-site<' "$tmp/page" || fail "the new subscription is not on the start page"
# A refused subscription comes back to the form with the reason.
body=$(python3 "$checker" form "$tmp/new" 0 pc_specpage=http://) || fail "$body"
answer=$(post "$body")
[ "$answer" = "302 $host/newfail.htm" ] || fail "a bad address was answered $answer"
fetch "$host/newfail.htm" "$tmp/page"
grep -q 'Invalid Page Specified.' "$tmp/page" || fail "the refusal does not say why"
fetch "$host/new.htm" "$tmp/page"
if grep -q 'Invalid Page Specified.' "$tmp/page"; then
  fail "the form still shows the refusal when opened again"
fi

# 49 more through the command line a second instance hands to the running one.
commands=()
for i in $(seq 2 50); do
  commands+=(-h "proxycache=pc_specify&pc_specpage=http://127.0.0.1:9/site$i/&pc_specname=Site-$i")
done
(cd "$stage" && ./delivery "${commands[@]}") >"$tmp/second.out" 2>&1 ||
  fail "the second instance: $(cat "$tmp/second.out")"
fetch "$host/" "$tmp/page"
count=$(grep -c 'class="title"' "$tmp/page" || true)
[ "$count" = 50 ] || fail "the start page lists $count sites, not 50"
check_all

# The pages a subscription's links lead to, for the site subscribed through the form.
fetch "$host/" "$tmp/home"
package=$(grep -A8 '>First-site<' "$tmp/home" | grep -o 'pc_package=[^&"]*' | head -n 1 || true)
[ -n "$package" ] || fail "the start page has no command for the first site"
check "$host/?proxycache=pc_autoform&$package" page
grep -q 'name="pc_sitepassword" value="\*\*\*\*\*\*\*\*"' "$tmp/page" ||
  fail "the settings page does not show the stored password as the placeholder"
# Saved unchanged, the settings keep what the subscription had.
facts() { grep -A2 '>First-site<' "$tmp/home" | grep -A1 'class="facts"' | sed 's/Last delivery.*//'; }
before=$(facts)
grep -q 'Category: Business. Schedule: every weekday at 2:00 AM.' <<<"$before" ||
  fail "the form's category and schedule did not reach the subscription: $before"
body=$(python3 "$checker" form "$tmp/page" 0) || fail "the settings form: $body"
answer=$(post "$body")
[ "$answer" = "302 $host/home.htm" ] || fail "the settings form was answered $answer"
fetch "$host/" "$tmp/home"
[ "$before" = "$(facts)" ] || fail "saving the settings unchanged changed them: $(facts)"
check "$host/?proxycache=pc_showmap&$package" page
grep -q 'First-site' "$tmp/page" || fail "the delivered pages are not those of the chosen site"

# A click on the pseudo host's image map leads where maps.htm says.
answer=$(curl -s --max-time 30 -o /dev/null -w '%{http_code} %{redirect_url}' -x "$proxy" \
  "$host/toolbar.map?100,5") || fail "the map click: curl ended with $?"
[ "$answer" = "302 $host/new.htm" ] || fail "a click on the toolbar map was answered $answer"

[ "$(sort -u "$tmp/tokens" | wc -l)" = 1 ] || fail "the pages carry different tokens"
echo "the shipped pages came back rendered through $proxy, with 0 and with 50 subscriptions"
