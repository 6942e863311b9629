#!/usr/bin/env bash
# The network namespaces of the bound-interface test, all named after this
# run's process id, and only documentation addresses inside them:
#
#   client ── campus0 192.0.2.2/30 ─── 192.0.2.1 ── campus: gateway 198.51.100.55, probe host 203.0.113.10
#          └─ tun0    192.0.2.6/30 ─── 192.0.2.5 ── tunnel: the same two addresses
#
# The client's default route goes into the tunnel (metric 10), the campus's
# own default route stays behind it (metric 100), as a VPN leaves them.
#
# The roaming layout has a client that joins one of two networks through
# wan0, both with the router 192.0.2.1 and both holding the same two addresses:
#
#   client ── wan0 192.0.2.2/24 ─── 192.0.2.1 ── campus:  router 02:00:00:00:01:01
#                                             or foreign: router 02:00:00:00:02:01
#
# Every router has a fixed hardware address, so that a network is the same
# one when its link comes back.
#
#   campus-namespaces.sh run COMMAND...   builds them, runs COMMAND with
#       QUORVIK_NETNS=<prefix> and removes them on every exit path;
#       exit 77 where network namespaces cannot be made (the test is skipped)
#   campus-namespaces.sh roam COMMAND...  the same with the roaming layout,
#       the client on the campus
#   campus-namespaces.sh link PREFIX del|add|down|up   campus0 gone, back, down, up
#   campus-namespaces.sh join PREFIX campus|foreign    wan0 to that network
set -euo pipefail

client_link_up() {
  local p=$1
  ip -n "$p-client" link set campus0 up
  ip -n "$p-client" route replace default via 192.0.2.1 dev campus0 metric 100
}

add_campus_link() {
  local p=$1
  ip -n "$p-client" link add campus0 type veth peer name uplink netns "$p-campus" address 02:00:00:00:01:01
  ip -n "$p-client" addr add 192.0.2.2/30 dev campus0
  ip -n "$p-campus" link set uplink up 2>/dev/null || true
  ip -n "$p-campus" addr replace 192.0.2.1/30 dev uplink
  ip -n "$p-campus" link set uplink up
  client_link_up "$p"
}

teardown() {
  local p=$1 ns pid
  for ns in "$p-client" "$p-campus" "$p-tunnel" "$p-foreign"; do
    ip netns list | grep -qw "^$ns" || continue
    # Only what this run started lives in its namespaces.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

make_namespaces() {
  local p=$1 ns
  shift
  for ns in "$@"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    # Replies come back on the link they were sent from, not the best route.
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
  done
}

hold_campus_addresses() {
  local ns
  for ns in "$@"; do
    ip -n "$ns" addr add 198.51.100.55/32 dev lo
    ip -n "$ns" addr add 203.0.113.10/32 dev lo
  done
}

setup() {
  local p=$1
  make_namespaces "$p" "$p-client" "$p-campus" "$p-tunnel"
  hold_campus_addresses "$p-campus" "$p-tunnel"
  ip -n "$p-client" link add tun0 type veth peer name uplink netns "$p-tunnel"
  ip -n "$p-client" addr add 192.0.2.6/30 dev tun0
  ip -n "$p-tunnel" addr add 192.0.2.5/30 dev uplink
  ip -n "$p-tunnel" link set uplink up
  ip -n "$p-client" link set tun0 up
  ip -n "$p-client" route add default via 192.0.2.5 dev tun0 metric 10
  add_campus_link "$p"
}

join_network() {
  local p=$1 network=$2 router
  case "$network" in
    campus) router=02:00:00:00:01:01 ;;
    foreign) router=02:00:00:00:02:01 ;;
    *) echo "join: campus or foreign" >&2; return 2 ;;
  esac
  ip -n "$p-client" link del wan0 2>/dev/null || true
  ip -n "$p-client" link add wan0 address 02:00:00:00:00:02 type veth peer name uplink \
    netns "$p-$network" address "$router"
  ip -n "$p-client" addr add 192.0.2.2/24 dev wan0
  ip -n "$p-$network" addr replace 192.0.2.1/24 dev uplink
  ip -n "$p-$network" link set uplink up
  ip -n "$p-client" link set wan0 up
  ip -n "$p-client" route replace default via 192.0.2.1 dev wan0
}

setup_roaming() {
  local p=$1
  make_namespaces "$p" "$p-client" "$p-campus" "$p-foreign"
  hold_campus_addresses "$p-campus" "$p-foreign"
  join_network "$p" campus
}

case "${1:-}" in
  run|roam)
    layout=$1
    shift
    prefix="qvk$$"
    if ! ip netns add "$prefix-probe" 2>/dev/null; then
      echo "SKIP: network namespaces cannot be made here (ip netns add needs root)" >&2
      exit 77
    fi
    ip netns del "$prefix-probe"
    # Left by a run that was killed: their process is gone.
    for stale in $(ip netns list | grep -o '^qvk[0-9]*-client' | sed 's/-client$//' || true); do
      kill -0 "${stale#qvk}" 2>/dev/null || teardown "$stale"
    done
    trap 'teardown "$prefix"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if [ "$layout" = roam ]; then setup_roaming "$prefix"; else setup "$prefix"; fi
    QUORVIK_NETNS="$prefix" "$@"
    ;;
  link)
    p=$2
    case "$3" in
      del) ip -n "$p-client" link del campus0 ;;
      add) add_campus_link "$p" ;;
      down) ip -n "$p-client" link set campus0 down ;;
      up) client_link_up "$p" ;;
      *) echo "link: del, add, down or up" >&2; exit 2 ;;
    esac
    ;;
  join)
    join_network "$2" "$3"
    ;;
  *)
    echo "usage: $0 run|roam COMMAND... | link PREFIX del|add|down|up | join PREFIX campus|foreign" >&2
    exit 2
    ;;
esac
