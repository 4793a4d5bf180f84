#!/bin/sh
# Runs a test program in a network namespace of its own: the render node and
# queue tests listen on fixed ports, and each test that runs this way has
# those ports to itself, so such tests run side by side instead of in turn.
#
#   own-network.sh program [argument...]
#
# The namespace has its loopback and, on it, one address outside the
# loopback network (192.0.2.1, from the range kept for documentation), for
# the tests of peers from outside; like the namespace, it is seen by nothing
# else on the machine.
#
# It needs root (a new network namespace) and `ip`. The build runs
# `own-network.sh true` once to learn whether it works here.
set -e
exec unshare --net -- sh -c 'ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec "$@"' own-network "$@"
