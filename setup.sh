#!/usr/bin/env bash
# Set up, build and run tanksim on Debian 12.
#
#   ./setup.sh run    install what is missing, build a release build, start the program
#   ./setup.sh test   install what is missing, build, run every test
#
# Extra arguments after "test" go to ctest (for example -R Tracers).
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
case "$mode" in
  run | test) shift ;;
  *) echo "usage: $0 run | test" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  xvfb xauth socat desktop-file-utils appstream help2man dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "error: these Debian packages are missing and neither root nor sudo is available" >&2
    echo "       to install them: ${missing[*]}" >&2
    echo "       Install them as root (apt-get install ${missing[*]}) and run this again." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

if [ "$mode" = run ]; then
  exec "$build/app/tanksim"
fi

ctest --test-dir "$build" --output-on-failure --timeout 600 --parallel "$jobs" "$@"

# The same suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
san=build/sanitize
cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANKSIM_SANITIZE=ON \
  -DTANKSIM_BENCH=OFF
cmake --build "$san" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$san" --output-on-failure --timeout 900 --parallel "$jobs" "$@"
