# Manual pages made from each program's own --help, so that the two cannot
# drift apart.  help2man turns --help into the synopsis, the description and
# the options; the sections --help has no room for (output, plug-in log
# lines, environment, files, examples) come from the program's include file
# here, <program>.h2m, and the plug-in's lines from plugin-lines.h2m.  The
# page is made whenever its program is linked (and the program is linked
# again when an include file changes), so building a program builds its
# page; it is installed gzip-compressed into man1/.
#
# Native builds only: the Windows package holds no manual pages.
set(TOLVANE_MAN_DIR ${CMAKE_CURRENT_LIST_DIR})
option(TOLVANE_MAN_PAGES "Make the manual pages from the programs' --help (needs help2man)" ON)
if(TOLVANE_MAN_PAGES AND NOT WIN32)
  find_program(TOLVANE_HELP2MAN help2man)
  find_program(TOLVANE_GZIP gzip)
  # Dates the pages from git, when the source is a checkout (see ManPage.cmake).
  find_program(TOLVANE_GIT git)
  if(NOT TOLVANE_HELP2MAN OR NOT TOLVANE_GZIP)
    message(FATAL_ERROR "help2man and gzip make the manual pages: install them with "
      "scripts/install-deps.sh native, or configure with -DTOLVANE_MAN_PAGES=OFF to build "
      "without them")
  endif()
endif()

# tolvane_man_page(TARGET [NO_PLUGIN_LINES]): the page of program TARGET, from
# its --help and ${TOLVANE_MAN_DIR}/TARGET.h2m, with the plug-in's log lines
# unless the program loads no plug-in; call it where TARGET is made.
function(tolvane_man_page target)
  cmake_parse_arguments(_page "NO_PLUGIN_LINES" "" "" ${ARGN})
  if(NOT TOLVANE_MAN_PAGES OR WIN32)
    return()
  endif()
  set(_dir ${PROJECT_BINARY_DIR}/man)
  # The include file may name installed paths: @TOLVANE_INSTALLED_MODULE@,
  # @TOLVANE_USER_UNIT_DIR@.
  set(TOLVANE_INSTALLED_MODULE ${CMAKE_INSTALL_FULL_LIBDIR}/tolvane/libtolvane.so)
  set(TOLVANE_USER_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/${TOLVANE_USER_UNIT_DIR})
  configure_file(${TOLVANE_MAN_DIR}/${target}.h2m ${_dir}/${target}.h2m @ONLY)
  set(_includes ${_dir}/${target}.h2m)
  if(NOT _page_NO_PLUGIN_LINES)
    list(APPEND _includes ${TOLVANE_MAN_DIR}/plugin-lines.h2m)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_includes}
    ${TOLVANE_MAN_DIR}/ManPage.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${TOLVANE_HELP2MAN} -DGZIP=${TOLVANE_GZIP}
      -DPROGRAM=$<TARGET_FILE:${target}> "-DINCLUDES=${_includes}"
      -DGIT=${TOLVANE_GIT} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DOUTPUT=${_dir}/${target}.1 -P ${TOLVANE_MAN_DIR}/ManPage.cmake
    VERBATIM)
  install(FILES ${_dir}/${target}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT runtime)
endfunction()
