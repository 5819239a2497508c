#!/usr/bin/env bash
# 32-bit Wine on a host that cannot execute 32-bit x86 code: an i386 Debian
# root with wine32, whose programs qemu-i386 (qemu-user 10) translates.
#
#   x86-root.sh setup             make (or reuse) the cached root, register qemu-i386
#   x86-root.sh enter COMMAND...  run COMMAND inside the root, as the caller sees paths
#
# The root is cached in $DUVO_X86_CACHE (default /var/cache/duvo-x86root) and
# rebuilt only when RECIPE or its package lists change. Nothing of i386 goes
# into the host: wine32 there would break the host's 64-bit Wine. qemu-user 10 comes unpacked from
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
RECIPE=2 # change to rebuild every cached root
# What the root itself needs: its folders, users, a shell, env, the loader's
# cache. python3-minimal: the router test's game stand-in is a Python
# script, which Wine starts as a program of the root.
BASE_PACKAGES="base-files base-passwd dash coreutils libc-bin"
ROOT_PACKAGES="wine wine32 wine32-preloader python3-minimal"
# A change of either list makes a new root.
STAMP="$RECIPE $BASE_PACKAGES $ROOT_PACKAGES"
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

# APT: options for apt-get that use only WORK, for SUITE's packages of ARCH
# from the archive this machine uses; nothing of the host's apt is changed.
APT=()
private_apt() {
  local work=$1 suite=$2 arch=$3
  mkdir -p "$work/lists/partial" "$work/archives/partial"
  : >"$work/status"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$(mirror)" "$suite" >"$work/$suite.sources"
  APT=(-o APT::Architecture="$arch" -o APT::Architectures::="$arch"
    -o Dir::State::status="$work/status" -o Dir::State::Lists="$work/lists"
    -o Dir::Cache="$work" -o Dir::Cache::archives="$work/archives"
    -o Dir::Etc::sourcelist="$work/$suite.sources" -o Dir::Etc::sourceparts=/dev/null
    -o Dir::Etc::preferencesparts=/dev/null -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
}

unpack_qemu() {
  [ -x "$QEMU" ] && return 0
  local tmp
  tmp=$(mktemp -d)
  private_apt "$tmp" bookworm-backports "$(dpkg --print-architecture)"
  apt-get "${APT[@]}" update -qq || fail "cannot read bookworm-backports"
  (cd "$tmp" && apt-get "${APT[@]}" download "$QEMU_PACKAGE" >&2) || fail "cannot download $QEMU_PACKAGE"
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

# The root is unpacked, not installed: the host's apt resolves and fetches
# the i386 packages, and each is only unpacked into the root. Debian's
# installer and the packages' scripts under emulation took minutes, and the
# root needs nothing they make but what finish_root does by hand.
make_root() {
  local new=$CACHE/root.new work=$CACHE/fetch deb
  rm -rf "$new" "$work"
  private_apt "$work" bookworm i386
  {
    apt-get "${APT[@]}" update -q &&
      apt-get "${APT[@]}" install -y -q --download-only --no-install-recommends \
        $BASE_PACKAGES $ROOT_PACKAGES
  } >"$CACHE/fetch.log" 2>&1 || fail "fetching the root's packages failed: $(tail -5 "$CACHE/fetch.log")"
  # Debian 12's layout: /bin, /lib and /sbin live in /usr.
  mkdir -p "$new"/usr/{bin,lib,sbin}
  ln -s usr/bin "$new/bin"
  ln -s usr/lib "$new/lib"
  ln -s usr/sbin "$new/sbin"
  for deb in "$work"/archives/*.deb; do
    dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$new" ||
      fail "unpacking $deb failed"
  done
  mkdir -p "$new/var/lib/duvo"
  dpkg-deb --ctrl-tarfile "$work"/archives/libwine_*.deb | tar -x -C "$new/var/lib/duvo" ./postinst ||
    fail "libwine's set-up script is missing"
  rm -rf "$work"
  finish_root "$new"
  rm -rf "$ROOT"
  mv "$new" "$ROOT"
  echo "$STAMP" >"$CACHE/stamp"
}

# Of what the packages' scripts would have made, what the root uses: its
# users, the commands that Debian names through alternatives, the loader's
# cache of library folders, and Wine's zlib1.dll, which libwine's own
# script makes from mingw-w64's (run as dpkg would, in the root).
finish_root() {
  local root=$1 stable
  chroot "$root" /bin/sh /var/lib/duvo/postinst configure || fail "libwine's set-up script failed"
  rm -rf "$root/var/lib/duvo"
  cp "$root/usr/share/base-passwd/passwd.master" "$root/etc/passwd"
  cp "$root/usr/share/base-passwd/group.master" "$root/etc/group"
  for stable in "$root"/usr/bin/*-stable; do
    ln -sfn "$(basename "$stable")" "${stable%-stable}"
  done
  mkdir -p "$root"/{proc,sys,dev,tmp,root,opt}
  chmod 1777 "$root/tmp"
  chroot "$root" /sbin/ldconfig || fail "ldconfig failed in the root"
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
  [ "$(id -u)" -eq 0 ] || fail "needs root (binfmt_misc, chroot, mounts)"
  mkdir -p "$CACHE"
  unpack_qemu
  register_binfmt
  if [ "$(cat "$CACHE/stamp" 2>/dev/null)" != "$STAMP" ] || [ ! -x "$ROOT/usr/lib/wine/wine" ]; then
    make_root
  fi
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
