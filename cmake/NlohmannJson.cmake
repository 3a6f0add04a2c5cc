# nlohmann-json, header-only (Debian's nlohmann-json3-dev), as the target marovex_nlohmann_json.
# Its headers are copied into the build tree, so that a cross-build (mingw-w64) finds them without
# the host's /usr/include on its path. Elsewhere (Windows) MAROVEX_NLOHMANN_JSON_DIR names the
# directory that holds nlohmann/json.hpp.
find_path(MAROVEX_NLOHMANN_JSON_DIR nlohmann/json.hpp
    PATHS /usr/include /usr/local/include
    DOC "Directory holding nlohmann/json.hpp"
    NO_CMAKE_FIND_ROOT_PATH)
if(NOT MAROVEX_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev, or set MAROVEX_NLOHMANN_JSON_DIR")
endif()
set(MAROVEX_NLOHMANN_JSON_COPY ${PROJECT_BINARY_DIR}/third_party/include)
file(COPY ${MAROVEX_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${MAROVEX_NLOHMANN_JSON_COPY})
add_library(marovex_nlohmann_json INTERFACE)
target_include_directories(marovex_nlohmann_json SYSTEM INTERFACE ${MAROVEX_NLOHMANN_JSON_COPY})
