#!/bin/sh
# Runs a command on an X server (Xvfb) of its own and exits with the
# command's status:
#
#   on-xvfb.sh "SERVER OPTIONS" COMMAND [ARGUMENT...]
#
# The server picks a free display number itself (-displayfd) and holds it
# from the start, so any number of these run side by side; choosing a number
# first and starting the server on it after can lose that number to another
# server between the two. The server dies with this script.
set -eu
options=$1
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/tanksim-xvfb-XXXXXX")
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck disable=SC2086 # the options are words of their own
setpriv --pdeathsig KILL Xvfb -displayfd 3 -nolisten tcp $options 3>"$dir/display" \
  2>"$dir/server.log" &
server=$!

# The server writes its number once it listens; a generous deadline, for a
# busy machine.
waited=0
until grep -q . "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ "$waited" -ge 1200 ]; then
    echo "on-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.05
  waited=$((waited + 1))
done

DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
status=0
"$@" || status=$?
exit "$status"
