# Fails when a firmware ELF links anything from the heap, C++ exceptions or
# run-time type information.
#   cmake -D ELFS=a.elf;b.elf -P check_freestanding.cmake
find_program(AVR_NM avr-nm REQUIRED)
foreach(elf IN LISTS ELFS)
  execute_process(COMMAND ${AVR_NM} ${elf} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT symbols MATCHES " T main\n")
    message(FATAL_ERROR "cannot read the symbols of ${elf}")
  endif()
  string(REGEX MATCHALL "[^ \n]*(malloc|free|realloc|calloc|_Znw|_Zdl|_Zna|_Zda|__cxa_|_Unwind|typeinfo|_ZTI)[^\n]*"
    found "${symbols}")
  if(found)
    message(FATAL_ERROR "${elf} is not freestanding: ${found}")
  endif()
endforeach()
