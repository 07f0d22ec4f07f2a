# Install the build into a fresh prefix and check the tree a desktop expects.
#   cmake -D BUILD_DIR=... -D PREFIX=... -D BOARD=ON|OFF -D FIRMWARE=ON|OFF -D VERSION=... -D MAN=ON|OFF
#     [-D EMULATOR=...] -P check_install.cmake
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

# The board's firmware for each line speed, as Intel HEX for avrdude.
if(FIRMWARE)
  foreach(baud 9600 115200)
    set(hex "${PREFIX}/share/tanksim/tanksim-firmware-${baud}.hex")
    if(NOT EXISTS "${hex}")
      message(FATAL_ERROR "missing firmware ${hex}")
    endif()
    file(STRINGS "${hex}" records NO_HEX_CONVERSION)
    list(GET records -1 last)
    string(STRIP "${last}" last)
    if(NOT last STREQUAL ":00000001FF")
      message(FATAL_ERROR "${hex} is not Intel HEX with its end record: ${last}")
    endif()
  endforeach()
endif()

# The installed picture tool runs from its new place.
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/tanksim-render" --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0 OR NOT help MATCHES "--frames")
  message(FATAL_ERROR "installed tanksim-render --help failed: ${rc}")
endif()

set(id io.github.tanksim.Tanksim)
set(entry "${PREFIX}/share/applications/${id}.desktop")
set(metainfo "${PREFIX}/share/metainfo/${id}.metainfo.xml")
foreach(file "${entry}" "${metainfo}"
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

# The software-centre entry has the entry's id, names its desktop entry and
# carries the project's version.
file(READ "${metainfo}" meta)
if(NOT meta MATCHES "<id>${id}</id>" OR NOT meta MATCHES "<launchable type=\"desktop-id\">${id}.desktop<"
    OR NOT meta MATCHES "<release version=\"${VERSION}\"")
  message(FATAL_ERROR "${metainfo} does not name ${id} and version ${VERSION}")
endif()

# Every program has its manual page, which explains every option of its
# --help, the serial ports' variables and the exit statuses (unless the build
# makes none: without help2man or when cross-compiling).
foreach(program IN LISTS programs)
  if(NOT MAN)
    break()
  endif()
  set(page "${PREFIX}/share/man/man1/${program}.1.gz")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "missing manual page ${page}")
  endif()
  execute_process(COMMAND gzip -dc "${page}" OUTPUT_VARIABLE man RESULT_VARIABLE rc)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --help OUTPUT_VARIABLE help RESULT_VARIABLE hrc)
  if(NOT rc EQUAL 0 OR NOT hrc EQUAL 0)
    message(FATAL_ERROR "${program}: cannot read the manual page (${rc}) or --help (${hrc})")
  endif()
  string(REPLACE "\\-" "-" man "${man}")
  string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
  list(REMOVE_DUPLICATES options)
  foreach(needed IN LISTS options ITEMS "TANKSIM_COM1" "TANKSIM_COM3" "Exit status|EXIT STATUS"
      "\\.SH ENVIRONMENT" "\\.SH FILES" "${VERSION}")
    if(NOT man MATCHES "${needed}")
      message(FATAL_ERROR "${page} does not mention ${needed}")
    endif()
  endforeach()
endforeach()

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
