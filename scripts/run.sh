#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments, on the user's
# own home folder. On a bare X server, without a desktop session, it first starts a session bus and
# a keyring (unlocked with a password asked on this terminal), so that the secret key can be kept in
# the keyring as on a desktop; both end with the program. A profile home (TESSARINE_HOME) keeps its
# key in a file and needs no keyring, but still gets a bus of its own.
#
# The terminal shows only the questions and what the user must read. Whatever the services started
# for the run say (the bus, the keyring, the desktop's portals and what they start in turn) goes to
# services.log in the run's own folder; a run that ends in failure keeps that log and says where.
set -euo pipefail
# Files named on the command line are the user's, found from the folder the command was typed in.
export TESSARINE_RUN_FROM=${TESSARINE_RUN_FROM:-$PWD}
cd "$(dirname "$0")/.."
# Its own path, also when it was started by a path relative to another folder.
self=$PWD/scripts/run.sh
program=$PWD/build/release/win/app/tessarine

# Whether the keyring's name is taken on the session bus. Asking this never starts a keyring, as a
# call to the name itself would.
keyring_running() {
  local reply
  reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null || true)
  [[ "$reply" == *"boolean true"* ]]
}

# The lock of the login keyring as the keyring on the session bus tells it: "false", "true", or
# nothing when no keyring takes its name within ten seconds (one just started may not have yet).
login_keyring_locked() {
  local reply
  for _ in $(seq 200); do
    keyring_running && break
    sleep 0.05
  done
  keyring_running || return 0
  reply=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets \
            /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
            string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null) || return 0
  if [[ "$reply" == *"boolean false"* ]]; then echo false; else echo true; fi
}

if [ "${TESSARINE_RUN_STAGE:-}" = probe ]; then
  # Inside a bus and a folder of the probe's own (see password_opens): 0 when the password on
  # standard input opens the copy of the keyring, 1 when it does not, 2 when that cannot be told.
  # In the foreground, so that it is ended here whatever state it is in, rather than left to notice
  # that its bus has gone.
  gnome-keyring-daemon --foreground --unlock --components=secrets <&0 >/dev/null &
  daemon=$!
  locked=$(login_keyring_locked)
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" || true
  case "$locked" in
    false) exit 0 ;;
    true) exit 1 ;;
    *) exit 2 ;;
  esac
fi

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

  run_folder=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-run.XXXXXXXX")
  log=$run_folder/services.log
  : >"$log"
  runtime_made=
  finish() {
    local status=$?
    # Stopped from the keyboard or by a signal to end: the user knows why, the log tells nothing.
    if [ "$status" -ne 0 ] && [ "$status" -ne 130 ] && [ "$status" -ne 143 ] && [ -s "$log" ]; then
      [ -z "$runtime_made" ] || "$PWD/scripts/remove-private-folder.sh" "$runtime_made" || true
      echo "scripts/run.sh: what the services of this run said is in $log" >&2
    else
      "$PWD/scripts/remove-private-folder.sh" "$run_folder" || true
    fi
    exit "$status"
  }
  trap finish EXIT
  # Without these the shell would end on the signal with the status of its last command.
  trap 'exit 130' INT
  trap 'exit 143' TERM

  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  export TESSARINE_RUN_STAGE=in-session TESSARINE_RUN_LOG=$log
  status=0
  # The next stage's standard output and error go to the log; the terminal's stay at hand as 3 and 4.
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    "$self" "$@" 3>&1 4>&2 >>"$log" 2>&1 || status=$?
  else
    # No session bus: one for the program's run only, also for a profile home. Without it the
    # program's D-Bus libraries would launch a bus of their own for this X display, which nobody
    # ends. The runtime folder holds the keyring's socket; the desktop's document portal, if the
    # bus starts it, mounts itself there.
    if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
      runtime_made=$run_folder/runtime
      mkdir -m 700 "$runtime_made"
      export XDG_RUNTIME_DIR=$runtime_made
    fi
    dbus-run-session -- "$self" "$@" 3>&1 4>&2 >>"$log" 2>&1 || status=$?
  fi
  exit "$status"
fi

unset TESSARINE_RUN_STAGE
log=$TESSARINE_RUN_LOG
unset TESSARINE_RUN_LOG

say() { printf '%s\n' "$*" >&4; }

# ask PROMPT NAME: one line typed on the terminal without echo, kept whole (spaces and backslashes
# too) in the variable NAME.
ask() {
  local answered=0
  IFS= read -rsp "$1" "$2" 2>&4 || answered=$?
  printf '\n' >&4
  return "$answered"
}

# Whether the password on standard input opens the login keyring in the file $1 (0 yes, 1 no, 2
# cannot tell). It is tried on a copy, by a keyring of its own on a bus that offers no services: the
# user's keyring, told a wrong password, would remember the failure, ask through a pop-up of its own
# and take the password typed there as the old one and the wrong one as the new.
password_opens() {
  local probe answer=0
  probe=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-probe.XXXXXXXX")
  mkdir -m 700 "$probe/data" "$probe/data/keyrings" "$probe/runtime"
  cp -- "$1" "$probe/data/keyrings/login.keyring"
  cat >"$probe/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$probe/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  env -u GNOME_KEYRING_CONTROL -u DBUS_SESSION_BUS_ADDRESS TESSARINE_RUN_STAGE=probe HOME="$probe" \
    XDG_DATA_HOME="$probe/data" XDG_CONFIG_HOME="$probe/config" XDG_CACHE_HOME="$probe/cache" \
    XDG_RUNTIME_DIR="$probe/runtime" dbus-run-session --config-file="$probe/bus.conf" -- "$self" || answer=$?
  "$PWD/scripts/remove-private-folder.sh" "$probe" || true
  return "$answer"
}

if [ -z "${TESSARINE_HOME:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
  if ! keyring_running; then
    # The login keyring in the user's own home keeps its password: it is the user's to choose and is
    # never written anywhere by this script.
    if [ ! -t 0 ]; then
      say "scripts/run.sh: no keyring is running and there is no terminal to ask for its password."
      say "Start it from a terminal, or from a desktop session, or set TESSARINE_HOME to use a profile home."
      exit 1
    fi
    keyring=${XDG_DATA_HOME:-$HOME/.local/share}/keyrings/login.keyring
    if [ -f "$keyring" ]; then
      # Only a password that opens the keyring is given to it.
      tries=3
      while :; do
        ask "Password of your keyring: " password || exit 1
        answer=0
        printf '%s' "$password" | password_opens "$keyring" || answer=$?
        [ "$answer" -eq 0 ] && break
        if [ "$answer" -ne 1 ]; then
          unset password
          say "The keyring's password could not be checked, so Tessarine was not started."
          exit 1
        fi
        tries=$((tries - 1))
        if [ "$tries" -eq 0 ]; then
          unset password
          say "That is not the keyring's password either. Tessarine was not started; the keyring is as it was."
          # Nothing went wrong that its log would explain.
          : >"$log"
          exit 1
        fi
        say "That is not the keyring's password. Try again."
      done
    else
      while :; do
        ask "Tessarine keeps your secret key in a keyring. Choose a password for it: " password || exit 1
        if [ -z "$password" ]; then
          say "The keyring needs a password."
          continue
        fi
        ask "Type the same password again: " again || exit 1
        [ "$password" = "$again" ] && break
        say "The two passwords differ. Choose one again."
      done
      unset again
    fi
    eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets)"
    unset password
    export GNOME_KEYRING_CONTROL
    if [ "$(login_keyring_locked)" != false ]; then
      say "The keyring could not be unlocked, so Tessarine was not started."
      exit 1
    fi
  fi
fi

from=$TESSARINE_RUN_FROM
unset TESSARINE_RUN_FROM
cd "$from"
# The keyring daemon leaves with the session bus when the program ends.
exec "$program" "$@" >&3 2>&4 3>&- 4>&-
