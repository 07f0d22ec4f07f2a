# Toolchain for the controller board's firmware: an ATmega328P, built with
# Debian's avr-g++ (package gcc-avr) against avr-libc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
set(TANKSIM_MCU atmega328p)

find_program(CMAKE_CXX_COMPILER avr-g++ REQUIRED)
find_program(CMAKE_OBJCOPY avr-objcopy REQUIRED)
find_program(TANKSIM_AVR_SIZE avr-size REQUIRED)
set(CMAKE_CXX_FLAGS_INIT "-mmcu=${TANKSIM_MCU}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=${TANKSIM_MCU}")
# Nothing runs on the build machine: checks compile without linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
