#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments, on the user's
# own home folder. On a bare X server, without a desktop session, it first starts a session bus and
# a keyring (unlocked with a password asked on this terminal), so that the secret key can be kept in
# the keyring as on a desktop; both end with the program. A profile home (TESSARINE_HOME) keeps its
# key in a file and needs no keyring, but still gets a bus of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$PWD/build/release/win/app/tessarine

if [ "${TESSARINE_RUN_STAGE:-}" != in-session ]; then
  # TESSARINE_RUN_BUILT=1: the program is built already (as by the tests that start this script).
  if [ -z "${TESSARINE_RUN_BUILT:-}" ]; then
    scripts/deps.sh
    cmake --preset release >/dev/null
    cmake --build --preset release --target tessarine
  fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "scripts/run.sh: there is no display to show the window on (DISPLAY is not set)." >&2
    exit 1
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    export TESSARINE_RUN_STAGE=in-session
    exec "$0" "$@"
  fi
  # No session bus: one for the program's run only, also for a profile home. Without it the
  # program's D-Bus libraries would launch a bus of their own for this X display, which nobody
  # ends. The runtime folder holds the keyring's socket.
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-runtime.XXXXXXXX")
    export XDG_RUNTIME_DIR
    # The desktop's document portal, if the bus starts it, mounts itself in this folder.
    trap '"$PWD/scripts/remove-private-folder.sh" "$XDG_RUNTIME_DIR"' EXIT
  fi
  export TESSARINE_RUN_STAGE=in-session
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

unset TESSARINE_RUN_STAGE
if [ -z "${TESSARINE_HOME:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
  owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null || true)
  if [[ "$owner" != *"boolean true"* ]]; then
    # The login keyring in the user's own home keeps its password: it is the user's to choose and is
    # never written anywhere by this script.
    if [ ! -t 0 ]; then
      echo "scripts/run.sh: no keyring is running and there is no terminal to ask for its password." >&2
      echo "Start it from a terminal, or from a desktop session, or set TESSARINE_HOME to use a profile home." >&2
      exit 1
    fi
    if [ -f "${XDG_DATA_HOME:-$HOME/.local/share}/keyrings/login.keyring" ]; then
      prompt="Password of your login keyring: "
    else
      prompt="Tessarine keeps your secret key in a keyring. Choose a password for it: "
    fi
    read -rsp "$prompt" password
    echo
    eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    unset password
    export GNOME_KEYRING_CONTROL
  fi
fi

# The keyring daemon leaves with the session bus when the program ends.
exec "$program" "$@"
