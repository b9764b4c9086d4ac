#!/bin/sh
# Starts `moranda` on a display (run under xvfb-run), waits until its first page has loaded in the window,
# then asks it to stop and expects a clean exit.
set -eu
moranda=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
XDG_CACHE_HOME="$dir/cache" "$moranda" --data-dir "$dir/data" >"$dir/out" 2>&1 &
pid=$!
ready=""
for _ in $(seq 1 200); do
  if grep -q "Moranda est ouvert dans sa fenêtre." "$dir/out"; then ready=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.3
done
if [ -z "$ready" ]; then
  echo "la fenêtre n'a pas chargé sa première page :" >&2
  cat "$dir/out" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
kill -TERM "$pid"
wait "$pid"
