# Debian's nlohmann-json (nlohmann-json3-dev), header only: tolvane_nlohmann_json,
# to link.  The cross compiler must not see the rest of the build machine's
# headers, so it is given nlohmann alone, through a folder of its own.
include_guard(GLOBAL)
find_path(TOLVANE_NLOHMANN_JSON_DIR nlohmann/json.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_include ${PROJECT_BINARY_DIR}/json-include)
if(NOT EXISTS ${_json_include}/nlohmann)
  file(MAKE_DIRECTORY ${_json_include})
  file(CREATE_LINK ${TOLVANE_NLOHMANN_JSON_DIR}/nlohmann ${_json_include}/nlohmann SYMBOLIC)
endif()
add_library(tolvane_nlohmann_json INTERFACE)
target_include_directories(tolvane_nlohmann_json SYSTEM INTERFACE ${_json_include})
