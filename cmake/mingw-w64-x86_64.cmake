# Cross-compiles narvo for 64-bit Windows on Linux with Debian's MinGW-w64 (the POSIX-thread
# flavour, g++-mingw-w64-x86-64-posix, whose std::thread the temporary file's flushing thread
# uses). The programs link the C++ and C run-times statically: narvo.exe and narvo16.exe need
# no MinGW DLLs beside them.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_BUILD_TYPE=Release && cmake --build build-windows --target narvo narvo16
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NARVO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NARVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NARVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NARVO_MINGW_PREFIX}-windres)
set(CMAKE_AR ${NARVO_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${NARVO_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${NARVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW DLLs at run time: libstdc++, libgcc and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# The Windows programs run under Wine in the tests.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_STRIP ${NARVO_MINGW_PREFIX}-strip CACHE FILEPATH "Strip")
