#!/usr/bin/env bash
# Build the Debian package, check it with lintian, then install it into a
# fresh minimal Debian 12 root and use it there as a user would:
#
#   package/check-deb.sh
#
# Inside the root the package's dependencies come from the Debian archive
# (apt-get install ./tanksim_*.deb), so nothing of this machine leaks in.
# There tanksim-render draws a picture, tanksim --version prints the version,
# tanksim runs for a few seconds on Xvfb, and removing the package leaves none
# of its files behind. Needs root (or sudo) for debootstrap and chroot and the
# network to deb.debian.org; installs what it needs itself. The root lives in
# a mktemp folder and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
mirror=http://deb.debian.org/debian

. package/debian.sh
if ! find_as_root; then
  echo "error: $0 needs root or sudo (apt-get, debootstrap, chroot)" >&2
  exit 1
fi

step() { printf '\n== %s (%ds)\n' "$*" $((SECONDS - start)); }

step "tools on this machine"
find_missing debootstrap lintian dpkg-dev file
if ((${#missing[@]})); then apt_install "${missing[@]}"; fi

step "release build and package"
build=build/release
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$jobs"
rm -f "$build"/tanksim_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/tanksim_*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "$deb: $(stat -c %s "$deb") bytes, version $version"
dpkg-deb -f "$deb" Depends

step "lintian"
# Errors and warnings fail; the informational tags are listed.
lintian --display-info --fail-on error,warning "$deb"

step "fresh Debian 12 root"
work=$(mktemp -d)
root=$work/root
cleanup() {
  for m in "$root/dev/pts" "$root/proc"; do
    if mountpoint -q "$m" 2>/dev/null; then "${as_root[@]}" umount -l "$m" || true; fi
  done
  "${as_root[@]}" rm -rf --one-file-system "$work"
}
trap cleanup EXIT
"${as_root[@]}" debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  exit 1
}
"${as_root[@]}" mount -t proc proc "$root/proc"
"${as_root[@]}" mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
"${as_root[@]}" cp "$deb" "$root/tmp/"

# Runs a shell script inside the root with a clean environment.
inside() {
  "${as_root[@]}" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -euc "$1"
}

step "install into the root"
inside '
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends xvfb xauth >/dev/null
  find / -xdev -path /proc -prune -o -print | sort >/tmp/before
  apt-get install -y --no-install-recommends ./tmp/tanksim_*.deb
  dpkg -L tanksim | grep -Fvx /. | sort >/tmp/files
  # The paths the package brought: not there before it came.
  comm -23 /tmp/files /tmp/before >/tmp/own
  test "$(wc -l </tmp/own)" -ge 10
'

step "use it in the root"
inside "
  test \"\$(tanksim --version)\" = 'tanksim $version'
  test \"\$(tanksim-render --version)\" = 'tanksim-render $version'
  test \"\$(tanksim-board --version)\" = 'tanksim-board $version'
  tanksim --help | grep -q TANKSIM_COM1
  for page in tanksim tanksim-render tanksim-board; do
    test -s /usr/share/man/man1/\$page.1.gz
  done
  # The board's firmware, ready for avrdude: Intel HEX ending in its end record.
  for baud in 9600 115200; do
    test \"\$(tail -n 1 /usr/share/tanksim/tanksim-firmware-\$baud.hex | tr -d '\\r')\" = :00000001FF
  done
  dir=\$(mktemp -d)
  cd \"\$dir\"
  tanksim-render --frames 10 -o x.png
  test \"\$(head -c 8 x.png | od -An -tx1 | tr -d ' ')\" = 89504e470d0a1a0a
  cd /
  rm -rf \"\$dir\"
  xvfb-run -a -s '-screen 0 1600x900x24' sh -c '
    tanksim & pid=\$!
    sleep 5
    kill -0 \$pid || { echo \"tanksim did not keep running\" >&2; exit 1; }
    kill \$pid
    wait \$pid || true
    echo \"tanksim ran for 5 seconds\"
  '
"

step "remove it from the root"
inside '
  apt-get purge -y tanksim
  left=$(while read -r f; do [ ! -e "$f" ] && [ ! -L "$f" ] || echo "$f"; done </tmp/own)
  if [ -n "$left" ]; then
    echo "files of the package left behind:" >&2
    echo "$left" >&2
    exit 1
  fi
  echo "none of the package'"'"'s $(wc -l </tmp/own) files and folders is left"
'

step "fresh-root check passed"
