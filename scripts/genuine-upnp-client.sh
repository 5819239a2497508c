#!/usr/bin/env bash
# genuine-upnp-client.sh DIR [x64|x86]: the Windows UPnP client that sits in
# a player's game folder, built for x64 (or x86) from Debian's own miniupnpc
# source package: DIR/upnp.exe (miniupnpc's upnpc-shared.exe) and
# DIR/miniupnpc.dll.
# Kept in DIR once built. The source comes through apt (a deb-src entry that
# scripts/install-deps.sh adds), which checks it against Debian's signed
# index, and dpkg-source checks the tarballs against the .dsc.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: genuine-upnp-client.sh DIR [x64|x86]" >&2
  exit 2
fi
out=$1
dllwrap_options=()
case "${2:-x64}" in
  x64) triplet=x86_64-w64-mingw32 ;;
  x86)
    triplet=i686-w64-mingw32
    # The linker's automatic base (0x6AD80000) lies inside 32-bit Wine's
    # ucrtbase.dll, and Wine 8 relocates this DLL's TLS directory twice,
    # which crashes the client before main. The same code at the usual DLL
    # base, which the emulated Wine keeps free in every process.
    dllwrap_options=(--image-base 0x10000000)
    ;;
  *) echo "genuine-upnp-client: no architecture ${2}" >&2; exit 2 ;;
esac
mkdir -p "$out"
out=$(realpath "$out")
[ -s "$out/upnp.exe" ] && [ -s "$out/miniupnpc.dll" ] && exit 0

work=$(mktemp -d /tmp/duvo-miniupnpc-XXXXXX)
trap 'rm -rf "$work"' EXIT
# dllwrap leaves its temporary files (ccXXXXXX, ten a build) where TMPDIR
# says: in the work folder, they go with it.
export TMPDIR="$work"
cd "$work"
if ! apt-get source --only-source -q miniupnpc >"$work/fetch.log" 2>&1; then
  # The source index may not have been read since the deb-src entry came.
  apt-get update -q >>"$work/fetch.log" 2>&1 || true
  if ! apt-get source --only-source -q miniupnpc >>"$work/fetch.log" 2>&1; then
    echo "genuine-upnp-client: cannot fetch Debian's miniupnpc source package:" >&2
    tail -5 "$work/fetch.log" >&2
    exit 1
  fi
fi
source_dir=$(find "$work" -maxdepth 1 -type d -name 'miniupnpc-*' | head -1)
[ -n "$source_dir" ] || { echo "genuine-upnp-client: the source package did not unpack" >&2; exit 1; }
cd "$source_dir"
# The two generated headers first, then the shared-library client and its DLL.
if ! make -f Makefile.mingw CC=$triplet-gcc AR=$triplet-ar WINDRES=$triplet-windres \
    DLLWRAP="$triplet-dllwrap ${dllwrap_options[*]}" COMMITREF=debian \
    miniupnpcstrings.h rc_version.h miniupnpc.dll upnpc-shared.exe >"$work/build.log" 2>&1; then
  echo "genuine-upnp-client: building miniupnpc for Windows failed:" >&2
  tail -20 "$work/build.log" >&2
  exit 1
fi
cp miniupnpc.dll "$out/miniupnpc.dll.part"
cp upnpc-shared.exe "$out/upnp.exe.part"
mv "$out/miniupnpc.dll.part" "$out/miniupnpc.dll"
mv "$out/upnp.exe.part" "$out/upnp.exe"
