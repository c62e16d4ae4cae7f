#!/usr/bin/env bash
# Runs a command inside a private X server and session bus, with an unlocked keyring for the
# Secret Service, so that tests and the program work on a machine without a desktop.
set -euo pipefail

if [ -z "${TESSARINE_IN_SESSION:-}" ]; then
  export TESSARINE_IN_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 +extension GLX" "$0" "$@"
fi

if command -v gnome-keyring-daemon >/dev/null; then
  # An empty password unlocks (or creates) the login keyring of this throw-away session.
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
fi
exec "$@"
