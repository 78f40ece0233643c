# The unit tests that need neither the POSIX runtime nor a pseudo-terminal,
# built for Windows with GoogleTest from Debian's source package and run under
# Wine by run_wine_tests.sh (each program in turn; CTest cannot list tests it
# cannot run). They run against the system's own oleaut32, kernel32 and
# user32 where the Linux build has our runtime.
set(QUENLOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${QUENLOR_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "Windows unit tests skipped: no GoogleTest sources in ${QUENLOR_GTEST_SOURCE}")
  return()
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUENLOR_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -Wno-error)
endforeach()

set(fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
add_library(quenlor_win32_fixtures STATIC ${fixtures}/fake_clock.cpp
                                          ${fixtures}/fake_serial_line.cpp
                                          ${fixtures}/message_capture.cpp
                                          ${fixtures}/modbus_checksum.cpp
                                          ${fixtures}/registry_text.cpp
                                          ${fixtures}/win32/loopback_listener.cpp
                                          ${fixtures}/win32/temp_registry.cpp)
target_link_libraries(quenlor_win32_fixtures PUBLIC quenlor_platform gtest)

# folder/file, and the library to link (the group's tests make servers too,
# so they take the server's, which brings the group's). The others need the
# POSIX runtime's registry file, a pseudo-terminal or the libmodbus slave
# (or, like the clock's, compare with a POSIX clock, or, like the
# out-of-memory tests, the runtime's allocation gate).
set(QUENLOR_WIN32_UNIT_TESTS
    modbus/frame_test:quenlor_modbus
    modbus/tcp_frame_test:quenlor_modbus
    modbus/simulate_test:quenlor_modbus
    modbus/value_test:quenlor_modbus
    tagdb/archive_test:quenlor_tagdb
    tagdb/doc_test:quenlor_tagdb
    tagdb/lookup_test:quenlor_tagdb
    tagdb/model_test:quenlor_tagdb
    tagdb/object_arena_test:quenlor_tagdb
    platform/sync_test:quenlor_platform
    platform/thread_test:quenlor_platform
    platform/tcp_line_test:quenlor_platform
    group/group_state_test:quenlor_server
    group/item_table_test:quenlor_server
    group/items_test:quenlor_server
    group/concurrency_test:quenlor_server
    server/common_test:quenlor_server
    server/connection_point_test:quenlor_server
    server/server_test:quenlor_server
    group/shared_file_test:quenlor_group
    host/host_test:quenlor_host)
set(names "")
foreach(entry ${QUENLOR_WIN32_UNIT_TESTS})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 test)
  list(GET parts 1 lib)
  string(REPLACE "/" "_" name ${test})
  add_executable(win32_${name} ${PROJECT_SOURCE_DIR}/tests/${test}.cpp
                               ${PROJECT_SOURCE_DIR}/host/win32/Quenlor.rc)
  target_link_libraries(win32_${name} PRIVATE ${lib} quenlor_win32_fixtures quenlor_com gmock
                                              gtest_main)
  # The cross compiler's GCC 12 sees overlapping copies in inlined
  # std::u16string code where there are none.
  target_compile_options(win32_${name} PRIVATE -Wno-restrict)
  list(APPEND names win32_${name})
endforeach()
# The list of programs for the script that runs them.
string(REPLACE ";" "\n" lines "${names}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unit_tests.txt "${lines}\n")
