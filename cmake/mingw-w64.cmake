# Cross-building the Windows programs on Debian with mingw-w64 (the POSIX-threads variant, for
# std::thread). TAVRIK_WINDOWS_PREFIX is where scripts/build-windows.sh installed the libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH ${TAVRIK_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under wine, discovery too, in a wine prefix of their own inside the build folder,
# without wine's debug output and without offering to install its .NET and browser parts.
find_program(TAVRIK_WINE wine64 PATHS /usr/lib/wine)
if(TAVRIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${TAVRIK_WINE})
endif()
# The programs need no DLL beyond the system's. Windows 10 APIs; static libraries of the
# dependencies declare nothing imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DZIP_STATIC -DCURL_STATICLIB")
# The Windows platform module resets the library suffixes after this file; the project include
# sets them again.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake)
