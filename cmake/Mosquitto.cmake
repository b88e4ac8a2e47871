# Debian's libmosquitto (libmosquitto-dev), for the announcer's MQTT
# publisher and the benchmark's subscriber: tolvane_mosquitto, to link.
# Native only: Debian has no Windows build of it.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLVANE_MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
add_library(tolvane_mosquitto INTERFACE)
target_link_libraries(tolvane_mosquitto INTERFACE PkgConfig::TOLVANE_MOSQUITTO)
