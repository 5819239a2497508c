#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; packages that
# are already there are left alone, so it is quick on a ready machine.
#   install-deps.sh          everything of every workflow
#   install-deps.sh sample   only the native build of scripts/run-sample.sh
#   install-deps.sh release  only what the release, its signer and its
#                            verifier use: the .exe's compilers, git, the
#                            signing tools
set -euo pipefail

# Debian 12's own osslsigncode (2.5) predates the release scripts' use of
# it; 2.9, from bookworm-backports, is what they were written against.
signing_backports=(osslsigncode)
signing_backports_minimum=(2.9)
if [ "${1:-}" = sample ]; then
  packages=(cmake ninja-build g++ libgtest-dev python3)
  backports=()
  backports_minimum=()
elif [ "${1:-}" = release ]; then
  packages=(
    cmake ninja-build git python3 openssl
    g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  )
  backports=("${signing_backports[@]}")
  backports_minimum=("${signing_backports_minimum[@]}")
else
  packages=(
    cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev googletest
    libbenchmark-dev git
    valgrind time strace
    python3 python3-pytest iproute2 util-linux file
    # What players extract downloads with, held against the verifier.
    unzip p7zip-full
    # The Windows .exe: cross-compiler, Wine to run it, a display for its box.
    # The shipped .exe uses the win32 threads flavour (it starts on Windows XP);
    # the unit tests need the posix one, for GoogleTest.
    g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine64
    xvfb xdotool imagemagick
    # A player's terminal, for the .exe started with plain wine; and the
    # shells whose job control the wait for Enter is tested under.
    tmux zsh
    # A real home router for the demo and its tests.
    miniupnpc libminiupnpc17 miniupnpd-nftables nftables
    # A btrfs file system in a file, for the lease test.
    btrfs-progs
    # The genuine Windows UPnP client, built from Debian's source package.
    dpkg-dev make
    # Signing and checking the release (osslsigncode comes from backports).
    openssl
  )
  backports=("${signing_backports[@]}")
  backports_minimum=("${signing_backports_minimum[@]}")
fi

# Debian's source packages, for the genuine Windows UPnP client: the same
# archive as the other installs, in a sources file of its own.
sources=/etc/apt/sources.list.d/duvo-debian-src.sources
if [ ! -e "$sources" ] && [ "$(id -u)" -eq 0 ] && [ -z "${1:-}" ]; then
  cat >"$sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi

backports_sources=/etc/apt/sources.list.d/duvo-debian-backports.sources
if [ ! -e "$backports_sources" ] && [ "$(id -u)" -eq 0 ] && [ ${#backports[@]} -gt 0 ]; then
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  # Backports are never chosen unless asked for by name, as below.
  cat >"$backports_sources" <<SOURCES
Types: deb
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
missing_backports=()
for i in "${!backports[@]}"; do
  package=${backports[$i]}
  version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
  if ! installed "$package" || ! dpkg --compare-versions "$version" ge "${backports_minimum[$i]}"; then
    missing_backports+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_backports[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  wanted="${missing[*]}"
  if [ ${#missing_backports[@]} -gt 0 ]; then
    wanted="$wanted ${missing_backports[*]/%//bookworm-backports}"
  fi
  echo "Missing packages: ${wanted# }" >&2
  echo "Run as root, or install them with: sudo apt-get install -y ${wanted# }" >&2
  [ ${#missing_backports[@]} -eq 0 ] ||
    echo "(the /bookworm-backports ones need bookworm-backports in apt's sources)" >&2
  exit 1
fi
echo "Installing: ${missing[*]} ${missing_backports[*]}"
export DEBIAN_FRONTEND=noninteractive
# No package may start a service here: a UPnP daemon running in the
# machine's own network would answer (and send) real SSDP traffic.
echo "miniupnpd miniupnpd/start_daemon boolean false" | debconf-set-selections 2>/dev/null || true
guard=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  guard=/usr/sbin/policy-rc.d
  printf '#!/bin/sh\nexit 101\n' >"$guard"
  chmod +x "$guard"
  trap 'rm -f "$guard"' EXIT
fi
apt-get update -q
[ ${#missing[@]} -eq 0 ] || apt-get install -y -q "${missing[@]}"
[ ${#missing_backports[@]} -eq 0 ] ||
  apt-get install -y -q "${missing_backports[@]/%//bookworm-backports}"
