#!/usr/bin/env bash
# Runs a command inside a private X server and session bus, with an unlocked keyring for the
# Secret Service, so that tests and the program work on a machine without a desktop.
# The session gets its own throw-away HOME and XDG folders: nothing run here can touch the user's
# real home folder or real keyring, and everything it made is gone when the command ends.
set -euo pipefail

if [ -z "${TESSARINE_IN_SESSION:-}" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-session.XXXXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
  # Set before the bus starts, so that a service the bus activates on its own sees them too.
  export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
    XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
  unset TESSARINE_HOME
  export TESSARINE_IN_SESSION=1
  status=0
  # -noreset: by default the X server resets whenever its last client leaves, and a test that
  # connects during that reset fails to start; tests come and go all the time here.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 +extension GLX -noreset" "$0" "$@" || status=$?
  exit "$status"
fi

if command -v gnome-keyring-daemon >/dev/null; then
  # gnome-keyring refuses to make a login keyring with an empty password without asking through
  # a prompt, which cannot appear here; a random password of this session's own unlocks it.
  password=$(head -c 18 /dev/urandom | base64)
  eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  unset password
  export GNOME_KEYRING_CONTROL
fi
exec "$@"
