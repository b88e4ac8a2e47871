# cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DINCLUDES=a;b -DOUTPUT=X.1
#   [-DGIT=... -DSOURCE_DIR=...] -P ManPage.cmake
#
# Makes the manual page X.1 of PROGRAM from its --help and --version with
# help2man and the include files, and X.1.gz beside it.  One rule of ours on
# top of help2man's: the paragraph of --help that starts "Exit status:"
# becomes the EXIT STATUS section, after the options.
#
# help2man dates the page by SOURCE_DATE_EPOCH, or else today.  Where
# SOURCE_DIR is the top of a git checkout and SOURCE_DATE_EPOCH is not set,
# it is set to the last commit's date, so that the same source makes the
# same page whenever it is built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND GIT AND SOURCE_DIR)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" _source)
  if(_rc EQUAL 0 AND _top STREQUAL _source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND _epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
    endif()
  endif()
endif()

set(_args --no-info --section=1 --output=${OUTPUT}.new)
foreach(_include ${INCLUDES})
  list(APPEND _args --include=${_include})
endforeach()
# help2man runs the program through a shell: named as ./NAME from its own
# folder, a path with spaces, quotes, $ or & in it reaches no shell.
get_filename_component(_folder "${PROGRAM}" DIRECTORY)
get_filename_component(_name "${PROGRAM}" NAME)
execute_process(COMMAND ${HELP2MAN} ${_args} ./${_name}
  WORKING_DIRECTORY "${_folder}" RESULT_VARIABLE _rc ERROR_VARIABLE _error)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM} failed: ${_error}")
endif()
file(READ ${OUTPUT}.new _page)
file(REMOVE ${OUTPUT}.new)

# The paragraph runs from ".PP\nExit status:" to the next request that
# starts a paragraph or section.
string(FIND "${_page}" "\n.PP\nExit status: " _start)
if(_start GREATER -1)
  math(EXPR _start "${_start} + 1")
  string(SUBSTRING "${_page}" 0 ${_start} _before)
  string(SUBSTRING "${_page}" ${_start} -1 _rest)
  string(REGEX MATCH "^\\.PP\n([^.\n][^\n]*\n)*" _paragraph "${_rest}")
  string(LENGTH "${_paragraph}" _length)
  string(SUBSTRING "${_rest}" ${_length} -1 _after)
  string(REGEX REPLACE "^\\.PP\nExit status: " "" _paragraph "${_paragraph}")
  # Into the page after DESCRIPTION (which holds the options), before the
  # next section.
  set(_section ".SH \"EXIT STATUS\"\n${_paragraph}")
  # (The "\n" in front finds a section that starts right after it.)
  string(FIND "\n${_after}" "\n.SH " _next)
  if(_next GREATER -1)
    string(SUBSTRING "${_after}" 0 ${_next} _head)
    string(SUBSTRING "${_after}" ${_next} -1 _tail)
    set(_page "${_before}${_head}${_section}${_tail}")
  else()
    set(_page "${_before}${_after}${_section}")
  endif()
endif()

file(WRITE ${OUTPUT} "${_page}")
# -n: no name or time stamp in the compressed file.
execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
