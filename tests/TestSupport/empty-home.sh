#!/bin/sh
# Runs a test program with HOME pointed at a new empty folder (and the
# per-user folder variables unset, so that they would fall back on it) and
# fails when the program leaves anything there: tests keep to private
# folders and never write into the home of the user who runs them.
#
#   empty-home.sh program [argument...]
#
# Empty arguments before the program (an unset emulator) are skipped.
while [ "$#" -gt 0 ] && [ -z "$1" ]; do shift; done
home=$(mktemp -d "${TMPDIR:-/tmp}/dravo_empty_home_XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
HOME=$home
export HOME
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
"$@"
status=$?
left=$(cd "$home" && find . -mindepth 1 | head -n 20)
if [ -n "$left" ]; then
  echo "empty-home.sh: the program left these in the home folder:" >&2
  echo "$left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
