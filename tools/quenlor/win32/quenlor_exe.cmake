# quenlor.exe: the command-line client for Windows, every subcommand but the
# bridge, which needs a broker library that has no Windows build here. CLI11
# and nlohmann-json are header-only: the cross build takes the build
# machine's Debian headers, through a folder of links to just those two, so
# that no other header of /usr/include (glibc's) comes in.
set(QUENLOR_HEADER_ONLY_ROOT /usr/include CACHE PATH
    "Where the CLI and nlohmann header folders are for the Windows client")
set(root ${QUENLOR_HEADER_ONLY_ROOT})
if(NOT EXISTS ${root}/CLI/CLI.hpp OR NOT EXISTS ${root}/nlohmann/json.hpp)
  message(STATUS "quenlor.exe skipped: no CLI11 or nlohmann-json headers in ${root}")
  return()
endif()
set(links ${CMAKE_CURRENT_BINARY_DIR}/header_only)
file(MAKE_DIRECTORY ${links})
foreach(folder CLI nlohmann)
  file(CREATE_LINK ${root}/${folder} ${links}/${folder} SYMBOLIC)
endforeach()

file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER sources EXCLUDE REGEX "/(bridge|mqtt_link)[^/]*\\.cpp$")
list(FILTER sources EXCLUDE REGEX "/terminal\\.cpp$")
add_executable(quenlor ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/win32/terminal.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/win32/no_bridge.cpp)
target_include_directories(quenlor SYSTEM PRIVATE ${links})
target_link_libraries(quenlor PRIVATE quenlor_platform quenlor_com quenlor_version)
