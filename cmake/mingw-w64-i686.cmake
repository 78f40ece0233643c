# Cross build for 32-bit Windows with Debian's mingw-w64 compilers, the twin
# of mingw-w64-x86_64.cmake: the posix-thread variants (the win32-thread
# variant of GCC 12 has no std::thread or std::mutex) and the compiler
# runtime linked statically, so that the module needs no mingw DLLs beside
# it. Most OPC client programs in plants are 32-bit, and an in-process
# server must match its client's bitness.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUENLOR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENLOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENLOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENLOR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The modules' .def files export the COM entry points by their plain names;
# the linker binds each to its __stdcall symbol (DllCanUnloadNow@0) by itself.
set(CMAKE_MODULE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--enable-stdcall-fixup")
