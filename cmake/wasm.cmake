# The project's settings for a WebAssembly build (the toolchain is
# cmake/wasm32-emscripten.cmake): the headless core, the drawing and the reply
# parser, for the web page, with their tests under node.

# The floating-point errors travel as exceptions, as on the desktop; emscripten
# catches none unless asked. -msimd128 lets clang put Highway's portable
# vectors into WebAssembly's 128-bit ones.
add_compile_options(-fexceptions -msimd128)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)

# Highway, header-only with one static target: EMU128 (Highway 1.0.3's own
# WASM target has no lanes of doubles), so nothing compiled from libhwy is
# needed. The headers come from a folder of their own, so that the include
# path does not also take the build machine's C library from /usr/include.
find_path(TANKSIM_HWY_HEADERS hwy/highway.h PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/highway)
file(CREATE_LINK ${TANKSIM_HWY_HEADERS}/hwy ${PROJECT_BINARY_DIR}/highway/hwy SYMBOLIC)
add_library(tanksim_highway INTERFACE)
target_include_directories(tanksim_highway SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/highway)
target_compile_definitions(tanksim_highway INTERFACE HWY_COMPILE_ONLY_EMU128)
add_library(hwy::hwy ALIAS tanksim_highway)

# {fmt}, header-only, from a folder of its own for the same reason: the
# table's numbers are written by the same code as on the desktop.
find_path(TANKSIM_FMT_HEADERS fmt/format.h PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fmt)
file(CREATE_LINK ${TANKSIM_FMT_HEADERS}/fmt ${PROJECT_BINARY_DIR}/fmt/fmt SYMBOLIC)
add_library(tanksim_fmt INTERFACE)
target_include_directories(tanksim_fmt SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/fmt)
target_compile_definitions(tanksim_fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt-header-only ALIAS tanksim_fmt)

# GoogleTest compiled from Debian's sources (googletest) for WebAssembly.
if(TANKSIM_TESTS)
  find_path(TANKSIM_GTEST_SOURCES CMakeLists.txt PATHS /usr/src/googletest
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest and GTest::gtest_main itself.
  add_subdirectory(${TANKSIM_GTEST_SOURCES} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
