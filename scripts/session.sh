#!/usr/bin/env bash
# Runs a command inside a private X server and session bus, with an unlocked keyring for the
# Secret Service, so that tests and the program work on a machine without a desktop.
# The session gets its own throw-away HOME and XDG folders: nothing run here can touch the user's
# real home folder or real keyring, and everything it made is gone when the command ends.
set -euo pipefail

if [ -z "${TESSARINE_IN_SESSION:-}" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-session.XXXXXXXX")
  trap '"$here/remove-private-folder.sh" "$scratch"' EXIT
  mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime" \
    "$scratch/services"
  # The bus offers only the services that the tests start themselves. A default session bus would
  # start whatever the machine has installed when it is first asked for it (a desktop's portals, say),
  # which would then hold names the tests' stand-ins need and mount file systems in the runtime folder.
  cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <!-- The generous limits of the standard session bus: a test may hold many connections. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # Set before the bus starts, so that a service the bus activates on its own sees them too.
  export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config \
    XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
  unset TESSARINE_HOME
  export TESSARINE_IN_SESSION=1
  status=0
  # -noreset: by default the X server resets whenever its last client leaves, and a test that
  # connects during that reset fails to start; tests come and go all the time here.
  dbus-run-session --config-file="$scratch/bus.conf" -- \
    xvfb-run -a -s "-screen 0 1600x1000x24 +extension GLX -noreset" "$0" "$@" || status=$?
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
