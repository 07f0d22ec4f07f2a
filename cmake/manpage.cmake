# Manual pages made from the programs' own --help and --version by help2man,
# compressed as Debian installs them. Not when cross-compiling: the programs
# would have to run on the build machine.
find_program(HELP2MAN help2man)
set(TANKSIM_MAN_PAGES OFF)
if(HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(TANKSIM_MAN_PAGES ON)
elseif(NOT CMAKE_CROSSCOMPILING)
  message(WARNING "help2man not found: no manual pages are made")
endif()

# tanksim_man_page(TARGET SUMMARY INCLUDE): share/man/man1/TARGET.1.gz from
# TARGET --help, with SUMMARY as its one-line description and the sections in
# the help2man include file INCLUDE.
function(tanksim_man_page target summary include)
  if(NOT TANKSIM_MAN_PAGES)
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary}
      "--source=${PROJECT_NAME} ${PROJECT_VERSION}" --manual=${PROJECT_NAME}
      --include=${include} --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${target} ${include}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  include(GNUInstallDirs)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
