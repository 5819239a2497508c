#!/bin/sh
# Stands where a player's upnp.exe would: runs Debian's UPnP client with
# exactly the arguments it was given. Started hidden, it has no console, so
# its output goes to upnp.log beside it.
echo "upnp.exe $*" >>upnp.log
exec /usr/bin/upnpc "$@" >>upnp.log 2>&1
