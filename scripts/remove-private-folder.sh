#!/usr/bin/env bash
# Removes a throw-away folder that a session of ours made, first unmounting whatever was mounted
# inside it: a desktop's document portal mounts a FUSE file system in the runtime folder it is given,
# and rm cannot remove a mount point. Nothing outside the folder is touched.
#   scripts/remove-private-folder.sh FOLDER
set -uo pipefail
folder=$(realpath -e -- "${1:?usage: remove-private-folder.sh FOLDER}" 2>/dev/null) || exit 0

mounted_inside() {
  # The fifth field of mountinfo is the mount point, with spaces and the like written as octal escapes.
  awk -v top="$folder" '{ path = $5; gsub(/\\040/, " ", path); if (index(path, top "/") == 1) print path }' \
    /proc/self/mountinfo | sort -r
}

for attempt in 1 2 3 4 5 6 7 8 9 10; do
  points=$(mounted_inside)
  [ -z "$points" ] && break
  while IFS= read -r point; do
    # A FUSE mount is unmounted by its owner without privileges; -z detaches it even while a
    # process still has it open (the portal may still be shutting down with its bus).
    fusermount3 -u -z "$point" 2>/dev/null || fusermount -u -z "$point" 2>/dev/null ||
      umount -l "$point" 2>/dev/null || true
  done <<<"$points"
  sleep 0.2
done

if [ -n "$(mounted_inside)" ]; then
  echo "remove-private-folder.sh: still mounted inside $folder, left in place:" >&2
  mounted_inside >&2
  exit 1
fi
rm -rf --one-file-system -- "$folder"
