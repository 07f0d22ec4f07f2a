# The project's settings for a WebAssembly build (the toolchain is
# cmake/wasm32-emscripten.cmake): the headless core, the drawing and the reply
# parser, for the web page, with their tests under node.

# The floating-point errors travel as exceptions, as on the desktop; emscripten
# catches none unless asked.
add_compile_options(-fexceptions)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)

# Conversions of doubles to integers with WebAssembly's saturating
# instructions: without them each conversion is guarded by tests of its range,
# made so that it cannot trap. The code converts only values it has checked,
# so the results are the same.
add_compile_options(-mnontrapping-fptoint)
add_link_options(-mnontrapping-fptoint)

# Highway, header-only with one static target, from third_party/highway (a
# release with lanes of doubles on WebAssembly, which Debian's does not have;
# the native builds keep Debian's libhwy-dev). With TANKSIM_WASM_SIMD the
# target is WASM, the 128-bit vectors of WebAssembly (-msimd128, never its
# relaxed instructions, whose results may differ between machines); without
# it, EMU128, Highway's vectors of plain scalar code, with no SIMD in the
# module. Nothing compiled from libhwy is needed either way.
option(TANKSIM_WASM_SIMD "Build the WebAssembly core with 128-bit SIMD" ON)
add_library(tanksim_highway INTERFACE)
target_include_directories(tanksim_highway SYSTEM INTERFACE
  ${PROJECT_SOURCE_DIR}/third_party/highway)
if(TANKSIM_WASM_SIMD)
  add_compile_options(-msimd128 -mno-relaxed-simd)
  target_compile_definitions(tanksim_highway INTERFACE HWY_COMPILE_ONLY_STATIC)
else()
  add_compile_options(-mno-simd128)
  target_compile_definitions(tanksim_highway INTERFACE HWY_COMPILE_ONLY_EMU128)
endif()
add_library(hwy::hwy ALIAS tanksim_highway)

# {fmt}, header-only (the table's numbers are written by the same code as on
# the desktop). Its headers come from a folder of their own, so that the
# include path does not also take the build machine's C library from
# /usr/include.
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
