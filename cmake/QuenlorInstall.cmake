# What `cmake --install` puts under the prefix:
#   bin/                    quenlor, quenlor-tdb, quenlor-reg
#   lib/                    libquenlor-runtime.so, the runtime they share
#   lib/quenlor/            the module Quenlor.so (its configuration file,
#                           Quenlor.tdb, goes beside it)
#   share/quenlor/examples  the example configurations
#   share/man/man1          one manual page per program, made at build time
#                           from the program's own help
# The installed programs find the runtime through their RPATH, relative to
# where they lie, so the tree can be moved as a whole. (lib stands for the
# system's library folder, CMAKE_INSTALL_LIBDIR.) Not for the Windows
# builds, whose DLLs are copied and registered by hand.
if(CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()
include(GNUInstallDirs)

set(QUENLOR_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/quenlor)
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH module_to_lib ${CMAKE_INSTALL_PREFIX}/${QUENLOR_MODULE_DIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" bin_to_lib "${bin_to_lib}")
string(REGEX REPLACE "/$" "" module_to_lib "${module_to_lib}")

install(TARGETS quenlor_runtime LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(Quenlor PROPERTIES INSTALL_RPATH "$ORIGIN/${module_to_lib}")
install(TARGETS Quenlor LIBRARY DESTINATION ${QUENLOR_MODULE_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quenlor/examples)

# Each program with its summary and its subcommands for the manual page.
set(QUENLOR_PAGE_quenlor "the command-line OPC client"
    "status,browse,props,read,write,watch,bridge,register,unregister")
set(QUENLOR_PAGE_quenlor-tdb "writes and reads Quenlor configuration files" "new,dump,build")
set(QUENLOR_PAGE_quenlor-reg "queries and changes the Quenlor registry" "")
foreach(program quenlor quenlor-tdb quenlor-reg)
  if(NOT TARGET ${program})
    continue()
  endif()
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(GET QUENLOR_PAGE_${program} 0 summary)
  list(GET QUENLOR_PAGE_${program} 1 subcommands)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
            "-DSUMMARY=${summary}" -DVERSION=${PROJECT_VERSION} "-DSUBCOMMANDS=${subcommands}"
            -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/QuenlorManPage.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/QuenlorManPage.cmake
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  add_custom_target(${program}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
