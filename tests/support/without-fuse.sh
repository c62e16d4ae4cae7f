#!/usr/bin/env bash
# Runs a command as on a machine where the user cannot mount a FUSE file system (no access to
# /dev/fuse, as in many containers): where FUSE is out of this user's reach already, as it is;
# for root, in a mount namespace of its own whose /dev/fuse is no FUSE device. Ends with 77 (the
# tests' "skipped") where FUSE is usable and only root could take it away.
set -euo pipefail

if [ ! -e /dev/fuse ] || [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  exec unshare --mount -- sh -c 'mount --bind /dev/null /dev/fuse && exec "$@"' without-fuse "$@"
fi
echo "FUSE is usable here, and only root can run the tests without it" >&2
exit 77
