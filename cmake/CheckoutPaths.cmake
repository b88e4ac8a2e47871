# A checkout whose path holds a space, a quote, $, & or a non-ASCII letter
# builds like any other.  The Makefile generator writes such a path into two
# places with its $ doubled, where no make reads it again: response files
# and link options.  So the cross build names its include folders on the
# command line, and a file given to the linker is named relative to the
# target's folder of the build tree, where the Makefile links.
if(WIN32)
  set(CMAKE_C_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
  set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
endif()

# tolvane_link_file(TARGET PREFIX FILE): FILE, of the current source folder,
# handed to TARGET's linker as PREFIX<path> (PREFIX may be empty: an input
# such as a .def file), and linked again when it changes.
function(tolvane_link_file target prefix file)
  file(RELATIVE_PATH _path ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  target_link_options(${target} PRIVATE ${prefix}${_path})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endfunction()

# The Debian package's build maps the checkout's path to "." in what it
# records (debug information, __FILE__), as Debian builds do; as an option
# of its own, since CMAKE_<LANG>_FLAGS is a string split at spaces.
if(TOLVANE_DEBIAN_PACKAGE)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()
