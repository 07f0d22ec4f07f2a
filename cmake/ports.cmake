# The line speeds of the window's serial ports, read from their one home,
# link/ports.h: one firmware is built for each. Sets `out` to the speeds in
# the order the header lists the ports.
function(tanksim_port_speeds out root)
  file(STRINGS ${root}/link/ports.h lines
    REGEX "^constexpr Port [A-Za-z]+ *= *{\"COM[0-9]+\", *[0-9]+,")
  set(speeds)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^{]*{\"COM[0-9]+\", *([0-9]+),.*$" "\\1" speed "${line}")
    list(APPEND speeds ${speed})
  endforeach()
  list(REMOVE_DUPLICATES speeds)
  if(NOT speeds)
    message(FATAL_ERROR "no port speeds found in ${root}/link/ports.h")
  endif()
  set(${out} ${speeds} PARENT_SCOPE)
endfunction()
