#!/usr/bin/env bash
# Set up, build and run tanksim on Debian 12.
#
#   ./setup.sh run    install what is missing, build a release build, start the program
#   ./setup.sh test   install what is missing, build, run every test: the desktop suite in
#                     a release build and with the sanitizers, then the web page's
#                     (as webtest below)
#   ./setup.sh clang  the same with clang 14 (build/clang), without the sanitizer pass;
#                     first checks that every source is formatted as .clang-format says
#   ./setup.sh arm64  cross-build for arm64 (build/arm64), run every test under qemu-user
#   ./setup.sh web [PORT]
#                     build the web page with emscripten into build/web/web/tanksim-web
#                     (and tanksim-web-VERSION.zip beside it), then serve it on
#                     http://localhost:PORT/ (default 8080) until Ctrl+C
#   ./setup.sh webtest
#                     build the page (build/wasm) and run the core's tests under node,
#                     then the page's tests in headless Chromium against
#                     tanksim-render's pictures and the board's firmware (tanksim-avr)
#
# Extra arguments after the mode go to ctest (for example -R Tracers); with them,
# test and webtest leave out the page's tests in Chromium, which ctest does not run.
# TANKSIM_WERROR=ON makes warnings errors in run and test (clang and arm64 always do).
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
case "$mode" in
  run | test | clang | arm64 | web | webtest) shift ;;
  *) echo "usage: $0 run | test | clang | arm64 | web [PORT] | webtest" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev libxcb1-dev libxcb-shm0-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  xvfb xauth socat desktop-file-utils appstream help2man dpkg-dev file
  # The controller board's firmware and the emulated chip it is tested on,
  # behind the Uno's and the old Nano's bootloaders, flashed there with avrdude.
  gcc-avr avr-libc binutils-avr libsimavr-dev libelf-dev arduino-core-avr avrdude
)
case "$mode" in
  clang) packages+=(clang-14 clang-format-14) ;;
  # The arm64 libraries come through Debian's multiarch beside the amd64 ones;
  # Qt's code generators (moc) stay the amd64 ones.
  arm64) packages+=(
    g++-aarch64-linux-gnu qemu-user-static
    qt6-base-dev:arm64 qt6-serialport-dev:arm64 libgl-dev:arm64 libxcb1-dev:arm64
    libxcb-shm0-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 libhwy-dev:arm64
  ) ;;
  # The page: emscripten (with Debian's node), and for its tests Chromium
  # driven through selenium, on the desktop build's tanksim-render and
  # tanksim-avr.
  web) packages=(cmake ninja-build emscripten nodejs libhwy-dev python3) ;;
  test | webtest) packages+=(emscripten nodejs googletest chromium chromium-driver
    python3-selenium xdotool util-linux mount) ;;
esac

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
  if [ "$mode" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
  fi
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  "${as_root[@]}" "${apt[@]}" update
  "${as_root[@]}" "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)

# The page's build: the core and the glue with emscripten, through the
# project's CMake and its toolchain file.
build_page() {
  local dir=$1 tests=$2
  shift 2  # the rest: the targets to build, all when none
  # Emscripten's own tools run on node and need Debian's node modules.
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake \
    -DTANKSIM_TESTS="$tests" -DTANKSIM_WERROR="${TANKSIM_WERROR:-OFF}"
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
}

if [ "$mode" = web ]; then
  port=${1:-8080}
  build_page build/web OFF tanksim-web
  echo "The page's folder: build/web/web/tanksim-web (any static web server serves it)"
  echo "The same as an archive: $(ls build/web/web/tanksim-web-*.zip)"
  exec /usr/bin/python3 web/serve.py build/web/web/tanksim-web --port "$port"
fi

# The page's tests: the core's own suite as WebAssembly under node, then the
# page in headless Chromium. The desktop build in $1 gives tanksim-render,
# which draws the pictures the page must equal, and tanksim-avr, which runs
# the board's firmware for the link's tests.
test_page() {
  local native=$1
  shift
  build_page build/wasm ON
  ctest --test-dir build/wasm --output-on-failure --timeout 1200 --parallel "$jobs" "$@"
  # A ctest filter picks tests of the suites above; the page's own run whole.
  if (($#)); then return; fi
  (
    export TANKSIM_WEB_SITE=$PWD/build/wasm/web/tanksim-web
    export TANKSIM_RENDER=$PWD/$native/tools/render/tanksim-render
    export TANKSIM_AVR=$PWD/$native/tools/avr/tanksim-avr
    tests=(/usr/bin/python3 -m unittest discover -s tests/web -p 'test_*.py' -v)
    # The link's tests mount the board's line over the serial device Chromium
    # knows, in a mount namespace of their own.
    if [ "$(id -u)" -eq 0 ]; then
      exec unshare --mount --propagation private "${tests[@]}"
    fi
    echo "Not root: the link's tests against the board's firmware are skipped." >&2
    exec "${tests[@]}"
  )
}

if [ "$mode" = webtest ]; then
  native=build/release
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANKSIM_WERROR="${TANKSIM_WERROR:-OFF}"
  cmake --build "$native" --parallel "$jobs" --target tanksim-render tanksim-avr
  test_page "$native" "$@"
  exit
fi

if [ "$mode" = clang ]; then
  # The sources keep the layout .clang-format gives them.
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
fi

if [ "$mode" = clang ] || [ "$mode" = arm64 ]; then
  build=build/$mode
  if [ "$mode" = clang ]; then
    config=(-DCMAKE_CXX_COMPILER=clang++-14)
    skip=()
  else
    # The firmware is the same on every host: the other legs build and
    # test it on its emulated chip.
    config=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DTANKSIM_FIRMWARE=OFF)
    # The tests that cannot run under the emulator carry a label (see
    # tests/CMakeLists.txt).
    skip=(-LE no-emulator)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANKSIM_WERROR=ON "${config[@]}"
  cmake --build "$build" --parallel "$jobs"
  exec ctest --test-dir "$build" --output-on-failure --timeout 1200 --parallel "$jobs" \
    "${skip[@]}" "$@"
fi

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANKSIM_WERROR="${TANKSIM_WERROR:-OFF}"
cmake --build "$build" --parallel "$jobs"

if [ "$mode" = run ]; then
  exec "$build/app/tanksim"
fi

ctest --test-dir "$build" --output-on-failure --timeout 600 --parallel "$jobs" "$@"

# The same suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
san=build/sanitize
cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANKSIM_SANITIZE=ON \
  -DTANKSIM_BENCH=OFF -DTANKSIM_WERROR="${TANKSIM_WERROR:-OFF}"
cmake --build "$san" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$san" --output-on-failure --timeout 900 --parallel "$jobs" "$@"

# The web page: the core under node and the page in headless Chromium.
test_page "$build" "$@"
