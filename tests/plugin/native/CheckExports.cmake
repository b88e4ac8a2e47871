# Compares the defined dynamic symbols of MODULE, as listed by NM, with the
# thirteen entry points of the plug-in interface.
set(expected
  Connect Disconnect GetPhoneCapabilities GetPhoneInterfaceDescription GetPhoneSettings Ring
  SavePhoneSettings SetCallState SetCallbacks SetGetNumberDescriptionCallback
  SetRegistrationState ShowSettings SomeFunction)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${status}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    set(name "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND found "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES found)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
