# How every target's parts for the operating system are chosen: by name.
#
#   tolvane_sources(TARGET file...)
#
# adds to TARGET each file named *Posix.* in the native build only, each
# *Win32.* in the Windows build only, and every other file in both.  Each OS
# concern is one header with a FooPosix.cpp and a FooWin32.cpp beside it.
#
#   tolvane_system_folder(DIR POSIX|WIN32 [BINARY_DIR])
#
# adds the folder DIR (a part that exists for one OS only: the plug-in's
# platform, a program that runs on Linux only) in that build alone.  The
# announcer's call sources are chosen the same way by their registry
# (tools/tolvane-announce/sources/CMakeLists.txt).
#
#   tolvane_system_libraries(TARGET PUBLIC|PRIVATE [POSIX lib...] [WIN32 lib...])
#
# links TARGET with the POSIX libraries in the native build, the WIN32 ones
# in the Windows build.
function(tolvane_sources target)
  foreach(_file ${ARGN})
    get_filename_component(_name ${_file} NAME_WE)
    if(_name MATCHES "Posix$")
      if(NOT WIN32)
        target_sources(${target} PRIVATE ${_file})
      endif()
    elseif(_name MATCHES "Win32$")
      if(WIN32)
        target_sources(${target} PRIVATE ${_file})
      endif()
    else()
      target_sources(${target} PRIVATE ${_file})
    endif()
  endforeach()
endfunction()

macro(tolvane_system_folder dir system)
  if(NOT "${system}" MATCHES "^(POSIX|WIN32)$")
    message(FATAL_ERROR "tolvane_system_folder(${dir} ${system}): POSIX or WIN32")
  endif()
  if((WIN32 AND "${system}" STREQUAL "WIN32") OR (NOT WIN32 AND "${system}" STREQUAL "POSIX"))
    add_subdirectory(${dir} ${ARGN})
  endif()
endmacro()

function(tolvane_system_libraries target scope)
  cmake_parse_arguments(PARSE_ARGV 2 _system "" "" "POSIX;WIN32")
  if(WIN32)
    target_link_libraries(${target} ${scope} ${_system_WIN32})
  else()
    target_link_libraries(${target} ${scope} ${_system_POSIX})
  endif()
endfunction()
