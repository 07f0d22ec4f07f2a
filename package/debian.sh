# Installing Debian packages, for setup.sh and package/check-deb.sh, which
# source this file (bash).

# Sets the array as_root to the words that run a command as root: none as
# root, sudo where sudo is there. Returns 1 when neither is.
find_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    return 1
  fi
}

# Sets the array missing to those of the packages given that are not
# installed.
find_missing() {
  missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}

# Installs the packages given from the archive, through as_root (see
# find_as_root), waiting for another apt that holds the lock.
apt_install() {
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${as_root[@]}" "${apt[@]}" update
  "${as_root[@]}" "${apt[@]}" install -y --no-install-recommends "$@"
}
