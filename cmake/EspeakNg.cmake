# Debian's espeak-ng (libespeak-ng-dev): tolvane_espeak_ng, to link, for the
# native plug-in's voice and the benchmarks' engine floor.  Native only.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLVANE_ESPEAK_NG REQUIRED IMPORTED_TARGET GLOBAL espeak-ng)
add_library(tolvane_espeak_ng INTERFACE)
target_link_libraries(tolvane_espeak_ng INTERFACE PkgConfig::TOLVANE_ESPEAK_NG)
