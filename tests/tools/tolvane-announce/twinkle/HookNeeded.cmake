# cmake -DREADELF=PATH -DPROGRAM=PATH -P HookNeeded.cmake
#
# Twinkle's call script needs the C library alone: every NEEDED entry of
# PROGRAM (tolvane-twinkle-hook, as built or as packaged) is the C library
# or the dynamic loader.  A library more, the C++ runtime among them, is
# loaded on every call state change of every Twinkle call.
if(NOT READELF OR NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DREADELF=PATH -DPROGRAM=PATH -P HookNeeded.cmake")
endif()
execute_process(COMMAND ${READELF} --dynamic --wide ${PROGRAM}
  OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM} (status ${_status})")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" _entries "${_dynamic}")
set(_needed "")
set(_extra "")
foreach(_entry IN LISTS _entries)
  string(REGEX REPLACE ".*\\[(.+)\\]$" "\\1" _library "${_entry}")
  list(APPEND _needed ${_library})
  if(NOT _library MATCHES "^(libc\\.so\\.[0-9]+|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
    list(APPEND _extra ${_library})
  endif()
endforeach()
if(NOT _needed MATCHES "(^|;)libc\\.so\\.")
  message(FATAL_ERROR "${PROGRAM} names no C library: NEEDED is \"${_needed}\"")
endif()
if(_extra)
  message(FATAL_ERROR "${PROGRAM} needs more than the C library: ${_extra} "
    "(all it needs: ${_needed})")
endif()
message(STATUS "${PROGRAM} needs ${_needed}")
