# Run by the test tests.built: fails, naming the build to run first, when a
# test program of this build tree has not been built.
#   cmake -DPRESET=<preset> -DPROGRAMS=<file;file...> -P CheckBuilt.cmake
set(_missing "")
foreach(_program ${PROGRAMS})
  if(NOT EXISTS "${_program}")
    get_filename_component(_name "${_program}" NAME)
    list(APPEND _missing "${_name}")
  endif()
endforeach()
if(_missing)
  list(JOIN _missing ", " _list)
  message(FATAL_ERROR "not built: ${_list}.\n"
    "Run `cmake --build --preset ${PRESET}` first; its tests then find them.")
endif()
