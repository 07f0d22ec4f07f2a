# Cross-build for arm64 (aarch64) on a Debian x86-64 machine: Debian's cross
# compiler, the arm64 libraries installed through multiarch beside the amd64
# ones, and qemu-user to run what is built (ctest, test discovery). Qt's code
# generators (moc) are the machine's own. ./setup.sh arm64 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(TANKSIM_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TANKSIM_QEMU_AARCH64})

# Qt's host tools and their CMake packages come from the build machine.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config looks at the arm64 libraries only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
