# Cross-build for WebAssembly (wasm32) with Debian's emscripten:
#   cmake -S . -B build/wasm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake
# cmake/wasm.cmake holds the project's own settings for this build.

# The tests and programs run under node. Emscripten 3.1.6's output loads its
# .wasm through fetch on node 18 and later unless node's own fetch is off.
find_program(TANKSIM_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TANKSIM_NODE};--no-experimental-fetch"
  CACHE STRING "How the build runs a WebAssembly program")

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Emscripten's linker runs node tools that need Debian's node modules (acorn),
# which a node not from Debian does not look for by itself.
if(EXISTS /usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
  set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
endif()
