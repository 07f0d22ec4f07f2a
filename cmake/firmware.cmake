# The controller board's firmware, built apart with the AVR toolchain so that
# the desktop build's compilers and flags stay as they are. It makes
# firmware/tanksim-firmware-<baud>.elf and .hex in the build folder, one per
# line speed, and installs the HEX files for flashing with avrdude.
include(ExternalProject)
set(TANKSIM_FIRMWARE_DIR ${PROJECT_BINARY_DIR}/firmware)
include(${CMAKE_CURRENT_LIST_DIR}/ports.cmake)
tanksim_port_speeds(TANKSIM_FIRMWARE_BAUDS ${PROJECT_SOURCE_DIR})
set(byproducts)
foreach(baud IN LISTS TANKSIM_FIRMWARE_BAUDS)
  list(APPEND byproducts ${TANKSIM_FIRMWARE_DIR}/tanksim-firmware-${baud}.elf
    ${TANKSIM_FIRMWARE_DIR}/tanksim-firmware-${baud}.hex)
endforeach()
# The tests' firmware whose main loop hangs on a byte, at the first line
# speed; never installed.
list(GET TANKSIM_FIRMWARE_BAUDS 0 hang_baud)
set(TANKSIM_FIRMWARE_HANG_ELF ${TANKSIM_FIRMWARE_DIR}/tanksim-firmware-${hang_baud}-hang.elf)
list(APPEND byproducts ${TANKSIM_FIRMWARE_HANG_ELF})
list(JOIN TANKSIM_FIRMWARE_BAUDS "|" bauds)
ExternalProject_Add(tanksim_firmware
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/firmware
  BINARY_DIR ${TANKSIM_FIRMWARE_DIR}
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/avr-atmega328p.cmake
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DTANKSIM_WERROR=${TANKSIM_WERROR}
    -DTANKSIM_FIRMWARE_BAUDS=${bauds}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${byproducts})
# The firmware the emulator runs unless told otherwise: the one for the port
# Open uses from the start, the first in the list.
list(GET TANKSIM_FIRMWARE_BAUDS 0 open_baud)
set(TANKSIM_FIRMWARE_ELF ${TANKSIM_FIRMWARE_DIR}/tanksim-firmware-${open_baud}.elf)

# Debian's bootloaders for the ATmega328P (package arduino-core-avr), which
# the tests put in front of the firmware as a Uno or a Nano has them: optiboot
# (Uno, newer Nanos; 115200 baud) and ATmegaBOOT (older Nanos; 57600 baud).
set(TANKSIM_BOOTLOADER_DIR /usr/share/arduino/hardware/arduino/avr/bootloaders)
set(TANKSIM_OPTIBOOT_HEX ${TANKSIM_BOOTLOADER_DIR}/optiboot/optiboot_atmega328.hex)
set(TANKSIM_ATMEGABOOT_HEX ${TANKSIM_BOOTLOADER_DIR}/atmega/ATmegaBOOT_168_atmega328.hex)
if(NOT EXISTS ${TANKSIM_OPTIBOOT_HEX} OR NOT EXISTS ${TANKSIM_ATMEGABOOT_HEX})
  message(WARNING "The bootloader images are missing (package arduino-core-avr): "
    "the board's tests behind a bootloader will fail")
endif()
# The same for the tests outside CMake (the page's, through ./setup.sh): one
# line NAME=PATH:NAME=PATH.
file(WRITE ${PROJECT_BINARY_DIR}/bootloaders
  "optiboot=${TANKSIM_OPTIBOOT_HEX}:atmegaboot=${TANKSIM_ATMEGABOOT_HEX}\n")

include(GNUInstallDirs)
foreach(baud IN LISTS TANKSIM_FIRMWARE_BAUDS)
  install(FILES ${TANKSIM_FIRMWARE_DIR}/tanksim-firmware-${baud}.hex
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tanksim)
endforeach()
