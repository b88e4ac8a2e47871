# The one place where a target's sources for the operating system are
# chosen.  Each OS concern is one header with a FooPosix.cpp and a
# FooWin32.cpp beside it, both named in full:
#
#   tolvane_system_sources(TARGET POSIX FooPosix.cpp ... WIN32 FooWin32.cpp ...)
#
# adds the POSIX list to TARGET in the native build, the WIN32 list in the
# Windows build.
function(tolvane_system_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 _system "" "" "POSIX;WIN32")
  if(WIN32)
    target_sources(${target} PRIVATE ${_system_WIN32})
  else()
    target_sources(${target} PRIVATE ${_system_POSIX})
  endif()
endfunction()
