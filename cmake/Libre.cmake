# Debian's libre (libre-dev), for reading SIP and for the watch source's SIP
# stack: tolvane_libre, to link.  Native only: Debian has no Windows build
# of it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLVANE_LIBRE REQUIRED IMPORTED_TARGET libre)
add_library(tolvane_libre INTERFACE)
target_link_libraries(tolvane_libre INTERFACE PkgConfig::TOLVANE_LIBRE)
# libre's headers take the C99 integer and boolean types from the system.
target_compile_definitions(tolvane_libre INTERFACE HAVE_INTTYPES_H HAVE_STDBOOL_H)
