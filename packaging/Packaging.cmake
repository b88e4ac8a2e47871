# Install rules and packages.
#
# Native: `cmake --install` puts tolvane-call, tolvane-announce, tolvane-calls and
# tolvane-twinkle-hook (Twinkle's call script) in bin/
# (their manual pages in share/man/man1/, the announcer's user unit in
# lib/systemd/user/, by packaging/man and packaging/systemd) and
# libtolvane.so in lib/tolvane/ (where the installed hosts look for it),
# README.md, LICENSE and docs/ in share/doc/Tolvane/ (without the tests' markers); CPack makes a tarball of
# the same, or, in a build configured for it, the Debian package
# (debian/Debian.cmake).
# Windows: CPack makes a ZIP of Tolvane.dll, tolvane-call.exe,
# tolvane-announce.exe, tolvane-calls.exe, README.md, LICENSE and docs/, side by side, needing
# nothing else on the target machine.
#
# What ships is stripped, by `cmake --install` as by CPack.  Neither builds
# anything: the packaged targets are built first (`cmake --build --preset X
# --target tolvane tolvane-call tolvane-announce tolvane-calls
# tolvane-twinkle-hook`, or the whole build), and a package never waits for
# the tests to be built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE CACHE INTERNAL "install builds nothing")

# The README and the pages as they ship: without the lines that mark their
# blocks for the tests (HTML comments a plain-text reader would see), written
# into the build tree at configure time and again whenever one changes.
set(_shipped ${PROJECT_BINARY_DIR}/shipped)
file(GLOB _pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(REMOVE_RECURSE ${_shipped})
foreach(_page ${PROJECT_SOURCE_DIR}/README.md ${_pages})
  file(RELATIVE_PATH _name ${PROJECT_SOURCE_DIR} ${_page})
  file(READ ${_page} _text)
  if(_page MATCHES "[.]md$")
    # A marker line and the blank line after it; twice, for two markers in a row.
    foreach(_pass 1 2)
      string(REGEX REPLACE "\n[ \t]*<!-- (fresh-machine|example|loopback):[^\n]*-->[ \t]*\n([ \t]*\n)?"
        "\n" _text "${_text}")
    endforeach()
  endif()
  file(WRITE ${_shipped}/${_name} "${_text}")
endforeach()
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)" COMPONENT runtime)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  install(TARGETS Tolvane tolvane-call tolvane-announce tolvane-calls RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES ${_shipped}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT runtime)
  install(DIRECTORY ${_shipped}/docs DESTINATION . COMPONENT runtime)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  install(TARGETS tolvane LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tolvane COMPONENT runtime)
  install(TARGETS tolvane-call tolvane-announce tolvane-calls tolvane-twinkle-hook
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # The Debian package instead of the tarball, in a build for it (the deb
  # presets); LICENSE is in its copyright file.
  option(TOLVANE_DEBIAN_PACKAGE "Make the Debian package (CPack DEB) from this build" OFF)
  if(TOLVANE_DEBIAN_PACKAGE)
    set(_license "")
  else()
    set(_license ${PROJECT_SOURCE_DIR}/LICENSE)
  endif()
  install(FILES ${_shipped}/README.md ${_license}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  install(DIRECTORY ${_shipped}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT runtime)
  set(CPACK_GENERATOR TGZ)
  if(TOLVANE_DEBIAN_PACKAGE)
    include(${CMAKE_CURRENT_LIST_DIR}/debian/Debian.cmake)
  endif()
endif()

set(CPACK_PACKAGE_NAME Tolvane)
set(CPACK_PACKAGE_VENDOR "Tolvane project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Phone plug-in that announces incoming calls by speech")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Only the runtime component: nothing that tests or benchmarks might install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
include(CPack)
