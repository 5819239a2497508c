#!/usr/bin/env bash
# 32-bit Wine on a host that cannot execute 32-bit x86 code: an i386 Debian
# root with wine32, whose programs qemu-i386 (qemu-user 10) translates.
#
#   x86-root.sh setup             make (or reuse) the cached root, register qemu-i386
#   x86-root.sh enter COMMAND...  run COMMAND inside the root, as the caller sees paths
#
# The root is cached in $DUVO_X86_CACHE (default /var/cache/duvo-x86root) and
# rebuilt only when RECIPE changes. Nothing of i386 goes into the host: wine32
# there would break the host's 64-bit Wine. qemu-user 10 comes unpacked from
# bookworm-backports, not installed: Debian 12's own qemu 7.2 writes trap
# number -1 into every signal frame, so Wine misreads its page faults, and its
# memory layout makes ntdll relocate, after which Wine's driver host crashes.
#
# `enter` keeps paths as the caller sees them: /tmp, the project tree and the
# working folder are bound at the same places inside the root, so Wine's Z:
# drive names the same files on both sides, and a wineserver that one run
# leaves behind sees what the next run sees.
set -euo pipefail

CACHE=${DUVO_X86_CACHE:-/var/cache/duvo-x86root}
ROOT=$CACHE/root
PROJECT=$(cd "$(dirname "$0")/.." && pwd)
RECIPE=1 # change to rebuild every cached root
# python3-minimal: the router test's game stand-in is a Python script, which
# Wine starts as a program of the root.
ROOT_PACKAGES="wine wine32 wine32-preloader python3-minimal"
QEMU_PACKAGE="qemu-user=1:10.0.2+ds-2+deb13u1~bpo12+1"
QEMU=$CACHE/qemu/usr/bin/qemu-i386

fail() {
  echo "x86-root: $*" >&2
  exit 1
}

mirror() { # the Debian archive that this machine's apt already uses
  local uri
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || fail "no Debian archive in apt's sources"
  echo "$uri"
}

unpack_qemu() {
  [ -x "$QEMU" ] && return 0
  local tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/lists/partial" "$tmp/archives/partial"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$(mirror)" >"$tmp/backports.sources"
  local apt=(-o Dir::Etc::sourcelist="$tmp/backports.sources" -o Dir::Etc::sourceparts=/dev/null
    -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp" -o Dir::Cache::archives="$tmp/archives")
  apt-get "${apt[@]}" update -qq || fail "cannot read bookworm-backports"
  (cd "$tmp" && apt-get "${apt[@]}" download "$QEMU_PACKAGE") || fail "cannot download $QEMU_PACKAGE"
  rm -rf "$CACHE/qemu"
  mkdir -p "$CACHE/qemu"
  dpkg-deb -x "$tmp"/qemu-user_*.deb "$CACHE/qemu"
  rm -rf "$tmp"
  [ -x "$QEMU" ] || fail "qemu-i386 missing from $QEMU_PACKAGE"
}

register_binfmt() {
  mountpoint -q /proc/sys/fs/binfmt_misc ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || fail "cannot mount binfmt_misc"
  local entry=/proc/sys/fs/binfmt_misc/qemu-i386
  if [ -e "$entry" ]; then
    grep -qx "interpreter $CACHE/i386-binfmt-P" "$entry" && return 0
    echo -1 >"$entry" # another qemu's entry: replace it
  fi
  # The "-binfmt-P" name tells qemu that argv[0] comes preserved (flag P);
  # flag F opens the interpreter now, so the root need not hold it. The
  # mask matches 32-bit x86 ELF files alone, which this host cannot run.
  ln -sfn "$QEMU" "$CACHE/i386-binfmt-P"
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$CACHE"'/i386-binfmt-P:POF' \
    >/proc/sys/fs/binfmt_misc/register || fail "cannot register qemu-i386 with binfmt_misc"
}

# qemu puts a program's stack at 0x40000000, inside the low area that Wine's
# preloader keeps for Windows modules, so the preloader gives that area up;
# the system DLLs' own bases (0x68000000 up to the preloader itself at
# 0x7d400000) are then taken by Linux libraries, and ntdll and every system
# DLL are moved ("expect trouble"). WINEPRELOADRESERVE keeps that range.
#
# in_root ROOT COMMAND...: a private mount namespace, so nothing stays
# mounted on the host; the namespace lives as long as a process in it. With
# IN_ROOT_EXEC=1 it replaces this shell, so COMMAND keeps the caller's
# process id (tests find a program's windows by it).
in_root() {
  local root=$1 exec=
  shift
  [ "${IN_ROOT_EXEC:-}" = 1 ] && exec=exec
  $exec unshare --mount --propagation private -- /bin/sh -c '
    set -e
    r=$1 project=$2 work=$3; shift 3
    mount -t proc proc "$r/proc"
    mount -t sysfs sysfs "$r/sys"
    mount --rbind /dev "$r/dev"
    mount --bind /tmp "$r/tmp"
    for dir in "$project" "$work"; do
      [ -d "$r$dir" ] && mountpoint -q "$r$dir" && continue
      case "$dir" in /tmp | /tmp/* | "$project"/*) continue ;; esac
      mkdir -p "$r$dir"
      mount --bind "$dir" "$r$dir"
    done
    cd "$r$work" && exec chroot "$r" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$work" "$@"
  ' sh "$root" "$PROJECT" "$PWD" /usr/bin/env PATH=/usr/bin:/bin \
    WINEPRELOADRESERVE=68000000-7d000000 "$@"
}

make_root() {
  local new=$CACHE/root.new
  rm -rf "$new"
  debootstrap --arch=i386 --variant=minbase bookworm "$new" "$(mirror)" >"$CACHE/debootstrap.log" 2>&1 ||
    fail "debootstrap failed: $(tail -5 "$CACHE/debootstrap.log")"
  install_packages "$new"
  rm -rf "$ROOT"
  mv "$new" "$ROOT"
  echo "$RECIPE" >"$CACHE/stamp"
}

# Those of ROOT_PACKAGES that the root lacks, so that adding one to the list
# costs an install, not a new root.
install_packages() {
  local root=$1 missing=() package
  for package in $ROOT_PACKAGES; do
    chroot "$root" dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  in_root "$root" DEBIAN_FRONTEND=noninteractive /bin/sh -c \
    "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${missing[*]} && apt-get clean" \
    >"$CACHE/install.log" 2>&1 || fail "installing ${missing[*]} failed: $(tail -5 "$CACHE/install.log")"
}

# A prefix booted once and kept as a template: a first boot under emulation
# costs minutes, a copy of it a second.
make_template() {
  local template=$ROOT/opt/prefix-template
  rm -rf "$template.new"
  in_root "$ROOT" HOME=/root WINEPREFIX=/opt/prefix-template.new WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d" \
    /bin/sh -c 'wineboot -i </dev/null >/dev/null 2>&1; wineserver -w' ||
    fail "booting the template prefix failed"
  [ -f "$template.new/system.reg" ] || fail "the template prefix was not made"
  mv "$template.new" "$template"
}

setup() {
  [ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, binfmt_misc, mounts)"
  command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh installs it)"
  mkdir -p "$CACHE"
  unpack_qemu
  register_binfmt
  if [ "$(cat "$CACHE/stamp" 2>/dev/null)" != "$RECIPE" ] || [ ! -x "$ROOT/usr/lib/wine/wine" ]; then
    make_root
  fi
  install_packages "$ROOT"
  [ -f "$ROOT/opt/prefix-template/system.reg" ] || make_template
  echo "$ROOT"
}

case "${1:-}" in
  setup) setup ;;
  enter)
    shift
    [ -x "$ROOT/usr/lib/wine/wine" ] || fail "no root in $CACHE: run $0 setup"
    IN_ROOT_EXEC=1 in_root "$ROOT" "$@"
    ;;
  *)
    echo "usage: $0 setup | enter COMMAND..." >&2
    exit 2
    ;;
esac
