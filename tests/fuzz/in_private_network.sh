#!/bin/sh
# Runs a fuzz target (the command line given) in a network namespace of its
# own with only loopback up, so that nothing its input names is reached on
# this machine's network. As root a plain network namespace; otherwise one
# inside a user namespace where the caller is mapped to root (that is what
# lets it bring loopback up). Fails when neither can be made rather than
# running the target outside.
set -eu
inside='ip link set lo up && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c "$inside" sh "$@"
fi
exec unshare --user --map-root-user --net -- sh -c "$inside" sh "$@"
