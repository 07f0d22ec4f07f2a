# Install the build into a fresh prefix and check the tree a desktop expects.
#   cmake -D BUILD_DIR=... -D PREFIX=... -D BOARD=ON|OFF [-D EMULATOR=...] -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(programs tanksim tanksim-render)
if(BOARD)
  list(APPEND programs tanksim-board)
endif()
foreach(program IN LISTS programs)
  set(path "${PREFIX}/bin/${program}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "missing program ${path}")
  endif()
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${path}" UNRESOLVED_DEPENDENCIES_VAR unresolved)
  if(unresolved)
    message(FATAL_ERROR "${program} needs libraries that cannot be found: ${unresolved}")
  endif()
endforeach()

# The installed picture tool runs from its new place.
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/tanksim-render" --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0 OR NOT help MATCHES "--frames")
  message(FATAL_ERROR "installed tanksim-render --help failed: ${rc}")
endif()

set(entry "${PREFIX}/share/applications/tanksim.desktop")
foreach(file "${entry}"
    "${PREFIX}/share/icons/hicolor/scalable/apps/tanksim.svg"
    "${PREFIX}/share/icons/hicolor/48x48/apps/tanksim.png"
    "${PREFIX}/share/icons/hicolor/128x128/apps/tanksim.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing ${file}")
  endif()
endforeach()

# The entry is valid, starts the installed program and names the installed icon.
execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "error")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
file(STRINGS "${entry}" exec REGEX "^Exec=")
file(STRINGS "${entry}" icon REGEX "^Icon=")
if(NOT exec STREQUAL "Exec=tanksim" OR NOT icon STREQUAL "Icon=tanksim")
  message(FATAL_ERROR "entry does not start tanksim with its icon: ${exec} ${icon}")
endif()

# The icons are pictures of their stated size.
foreach(size 48 128)
  file(READ "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/tanksim.png" head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 magic)
  string(SUBSTRING "${head}" 32 16 dims)
  math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" hex_size "${hex_size}")
  string(LENGTH "${hex_size}" n)
  if(n EQUAL 1)
    set(hex_size "0${hex_size}")
  endif()
  if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT dims STREQUAL "000000${hex_size}000000${hex_size}")
    message(FATAL_ERROR "icon ${size}: not a ${size}x${size} PNG (${magic} ${dims})")
  endif()
endforeach()
message(STATUS "installed tree in ${PREFIX} is complete")
