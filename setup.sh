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

. package/debian.sh

build_tools=(cmake ninja-build)
# The libraries the headless core needs, and those the desktop programs and
# their tests add.
core_libraries=(libhwy-dev libfmt-dev)
libraries=(
  "${core_libraries[@]}"
  qt6-base-dev qt6-serialport-dev libgl-dev libxcb1-dev libxcb-shm0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# The controller board's firmware.
firmware_tools=(gcc-avr avr-libc binutils-avr)
packages=(
  "${build_tools[@]}" g++ pkg-config "${libraries[@]}"
  xvfb xauth socat desktop-file-utils appstream help2man dpkg-dev file
  # The firmware and the emulated chip it is tested on, behind the Uno's and
  # the old Nano's bootloaders, flashed there with avrdude.
  "${firmware_tools[@]}" libsimavr-dev libelf-dev arduino-core-avr avrdude
)
case "$mode" in
  clang) packages+=(clang-14 clang-format-14) ;;
  # The arm64 libraries come through Debian's multiarch beside the amd64 ones;
  # Qt's code generators (moc) stay the amd64 ones.
  arm64) packages+=(g++-aarch64-linux-gnu qemu-user-static "${libraries[@]/%/:arm64}") ;;
  # The page: emscripten (with Debian's node) and the firmware's images it
  # flashes (gcc-avr), and for its tests Chromium driven through selenium, on
  # the desktop build's tanksim-render and tanksim-avr, with avrdude (above)
  # reading back what the page flashed.
  # rsvg-convert draws the program's icon at the sizes an installed page shows.
  web) packages=("${build_tools[@]}" "${core_libraries[@]}" emscripten nodejs python3
    "${firmware_tools[@]}" librsvg2-bin) ;;
  # npm brings the pinned axe-core and Lighthouse; ffmpeg's ffprobe reads the
  # page's films.
  test | webtest) packages+=(emscripten nodejs googletest chromium chromium-driver
    python3-selenium xdotool util-linux mount librsvg2-bin ffmpeg) ;;
esac
# Debian's npm, unless a node that brings its own is there: the page's build
# takes its plot (uPlot) from npm at the version web/package-lock.json pins.
case "$mode" in
  web | test | webtest) command -v npm >/dev/null 2>&1 || packages+=(npm) ;;
esac

find_missing "${packages[@]}"
if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  if ! find_as_root; then
    echo "error: these Debian packages are missing and neither root nor sudo is available" >&2
    echo "       to install them: ${missing[*]}" >&2
    echo "       Install them as root (apt-get install ${missing[*]}) and run this again." >&2
    exit 1
  fi
  if [ "$mode" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
  fi
  apt_install "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)

# Configures the build folder $1 and builds it: a release build, warnings as
# errors as TANKSIM_WERROR says, with the CMake settings that follow added
# (a later setting wins). "--target NAME..." at the end builds only those.
build() {
  local dir=$1
  shift
  local settings=()
  while (($#)) && [ "$1" != --target ]; do
    settings+=("$1")
    shift
  done
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTANKSIM_WERROR="${TANKSIM_WERROR:-OFF}" "${settings[@]}"
  cmake --build "$dir" --parallel "$jobs" "$@"
}

# Runs the tests of the build folder $1, with what follows for ctest. A test
# that sets no time-out of its own is stopped after 20 minutes, in every
# suite.
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --timeout 1200 --parallel "$jobs" "$@"
}

# The page's build: the core and the glue with emscripten, through the
# project's CMake and its toolchain file (which also lets emscripten's node
# tools find Debian's node modules).
build_page() {
  local dir=$1 tests=$2
  shift 2  # the rest: the targets to build, all when none
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  build "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake -DTANKSIM_TESTS="$tests" \
    "${targets[@]}"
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
  run_tests build/wasm "$@"
  # A ctest filter picks tests of the suites above; the page's own run whole.
  if (($#)); then return; fi
  # axe-core and Lighthouse at the versions tests/web/package-lock.json pins
  # (its package.json holds two of Lighthouse's own dependencies, which it asks
  # for as "latest", at the locked versions, so that npm ci takes the lock).
  local checks=build/wasm/page-checks
  mkdir -p "$checks"
  if ! cmp -s tests/web/package-lock.json "$checks/package-lock.json" || [ ! -d "$checks/node_modules" ]; then
    cp tests/web/package.json tests/web/package-lock.json "$checks/"
    (cd "$checks" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  (
    export TANKSIM_WEB_CHECKS=$PWD/$checks/node_modules
    export TANKSIM_WEB_SITE=$PWD/build/wasm/web/tanksim-web
    export TANKSIM_RENDER=$PWD/$native/tools/render/tanksim-render
    export TANKSIM_AVR=$PWD/$native/tools/avr/tanksim-avr
    TANKSIM_BOOTLOADERS=$(cat "$native/bootloaders" 2>/dev/null || true)
    export TANKSIM_BOOTLOADERS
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
  build "$native" --target tanksim-render tanksim-avr
  test_page "$native" "$@"
  exit
fi

if [ "$mode" = clang ]; then
  # The sources keep the layout .clang-format gives them (the vendored
  # third_party/ keeps its own).
  git ls-files -z '*.cpp' '*.h' ':!third_party' | xargs -0 clang-format-14 --dry-run --Werror
  # The CMake files are not C++ (see .clang-format-ignore): clang-format turns
  # their comments "# text" into "#text", which this finds.
  if git ls-files -z CMakeLists.txt '*/CMakeLists.txt' '*.cmake' \
    | xargs -0 grep -nE '^[[:space:]]*#[[:alnum:]]'; then
    echo "error: the CMake files above were laid out by clang-format" >&2
    exit 1
  fi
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
  build "$build" -DTANKSIM_WERROR=ON "${config[@]}"
  run_tests "$build" "${skip[@]}" "$@"
  exit
fi

build=build/release
build "$build"

if [ "$mode" = run ]; then
  exec "$build/app/tanksim"
fi

run_tests "$build" "$@"

# The same suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
san=build/sanitize
build "$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANKSIM_SANITIZE=ON -DTANKSIM_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$san" "$@"

# The web page: the core under node and the page in headless Chromium.
test_page "$build" "$@"
