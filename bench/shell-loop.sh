#!/bin/sh
# The loop a student writes instead of installing a tool: probe, compare,
# log in when offline, sleep. The same requests as the program sends.
# Usage: shell-loop.sh GATEWAY PROBE_HOST USERNAME ENCODED_PASSWORD PERIOD_SECONDS
gateway=$1 probe=$2 user=$3 pass=$4 period=$5
while :; do
  page=$(curl -s -L --max-redirs 5 -m 1 --noproxy '*' -H 'Cache-Control: no-cache' \
    "http://$probe/connecttest.txt")
  if [ "$page" != "Microsoft Connect Test" ]; then
    reply=$(curl -s -m 2 --noproxy '*' -H 'User-Agent: curl/7.88.1' -H 'Accept: */*' -H 'Connection: close' \
      "http://$gateway/brevalt/login?callback=bv1003&DDDDD=$user&upass=$pass&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196")
    case $reply in
      *'"result":1'*) echo "reconnected" ;;
      *) echo "login failed" ;;
    esac
  fi
  sleep "$period"
done
