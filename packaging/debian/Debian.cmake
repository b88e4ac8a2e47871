# The Debian package, tolvane_<version>-<release>_<arch>.deb, made by CPack's
# DEB generator from the build configured with TOLVANE_DEBIAN_PACKAGE (the
# deb presets: `cmake --workflow --preset deb`).  Included by Packaging.cmake.
#
# The package holds what `cmake --install` installs under /usr, with the
# module in the private /usr/lib/<multiarch>/tolvane/, where the installed
# hosts look for it.  dpkg-shlibdeps computes Depends from the binaries; the
# version is project(VERSION) with CPACK_DEBIAN_PACKAGE_RELEASE; what Debian
# asks of every package beside the programs is made here: the machine-readable
# copyright file, from LICENSE, and changelog.Debian.gz, from
# packaging/debian/changelog, whose latest entry must name this version.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "TOLVANE_DEBIAN_PACKAGE needs CMAKE_INSTALL_PREFIX /usr, not "
    "${CMAKE_INSTALL_PREFIX}: the hosts find the module by the installed paths")
endif()
if(NOT TOLVANE_MAN_PAGES)
  message(FATAL_ERROR "TOLVANE_DEBIAN_PACKAGE needs TOLVANE_MAN_PAGES")
endif()

set(CPACK_DEBIAN_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libmosquitto1 comes through the binaries; a broker for --mqtt, when none
# runs elsewhere.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tolvane developers <dev@tolvane.invalid>")
# Below the summary line (CPACK_PACKAGE_DESCRIPTION_SUMMARY); CPack indents
# the lines and marks the empty one as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tolvane is a phone plug-in for softphones: while the phone rings, it says
\"Incoming call from Alice\" through the text-to-speech voice (espeak-ng),
again and again until the ringing stops, naming the caller from the host's
number lookup.

This package holds the plug-in module and two hosts for it:
tolvane-announce announces the incoming calls of a running softphone
(baresip, through its ctrl_tcp module, naming callers from its contacts),
and of Twinkle, through its call scripts (tolvane-twinkle-hook), keeps a
call log that tolvane-calls shows, can show desktop notifications, can
publish every call on an MQTT broker (for Home Assistant), and comes with
a systemd user service that runs it from login on;
tolvane-call rings the plug-in with one sample call, on the sound device or
into a WAV file.")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
# The description holds quotes: CPackConfig.cmake is to write it as it is.
set(CPACK_VERBATIM_VARIABLES TRUE)

set(_debian ${PROJECT_BINARY_DIR}/debian)
set(_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# changelog.Debian.gz: the changelog as it is, compressed without name or
# time stamp.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^tolvane \\(${_version}\\) ")
  message(FATAL_ERROR "the latest entry of packaging/debian/changelog is \"${_first}\"; the "
    "package is ${_version}: add an entry for it")
endif()
find_program(TOLVANE_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${_debian})
execute_process(COMMAND ${TOLVANE_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog
  OUTPUT_FILE ${_debian}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/changelog ${PROJECT_SOURCE_DIR}/LICENSE)

# copyright, in the machine-readable format, from LICENSE: its "Copyright (c)
# YEAR HOLDER" line and the permission text below it.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _license)
list(GET _license 0 _kind)
if(NOT _kind STREQUAL "MIT License")
  message(FATAL_ERROR "packaging/debian/Debian.cmake writes the copyright file of an MIT "
    "License; LICENSE starts \"${_kind}\"")
endif()
set(_holder "")
set(_text "")
foreach(_line IN LISTS _license)
  if(_holder STREQUAL "" AND _line MATCHES "^Copyright \\([cC]\\) (.+)$")
    set(_holder "${CMAKE_MATCH_1}")
  elseif(NOT _holder STREQUAL "")
    if(_line STREQUAL "")
      if(NOT _text STREQUAL "")
        string(APPEND _text " .\n")
      endif()
    else()
      string(APPEND _text " ${_line}\n")
    endif()
  endif()
endforeach()
file(WRITE ${_debian}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${_holder}\n"
  "License: Expat\n"
  "${_text}")
install(FILES ${_debian}/copyright ${_debian}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# What Debian's strip leaves out besides the symbols: the compilers' notes
# in .comment, of every program and module installed before this (and
# stripped by then).
install(CODE "
  foreach(_file \${CMAKE_INSTALL_MANIFEST_FILES})
    if(_file MATCHES \"/${CMAKE_INSTALL_BINDIR}/[^/]+$|[.]so$\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\$ENV{DESTDIR}\${_file}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()" COMPONENT runtime)
