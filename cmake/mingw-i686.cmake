# Cross-builds 32-bit Windows console programs with Debian's MinGW-w64 and runs
# them under Wine, headless and quiet, in a prefix of their own in the build directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(WINE_EXECUTABLE wine)
find_program(WINESERVER_EXECUTABLE wineserver)
if(WINE_EXECUTABLE)
  # No Mono, Gecko or desktop menu entries: console programs need none of them. Wine
  # takes its code pages and its translations from the locale: in one UTF-8 locale,
  # whatever the developer's, it opens paths with any letters, and its own texts are
  # the same bytes on a terminal and in a pipe. A runtime folder of its own keeps it
  # from reporting a missing one, as a chroot, a container or a CI job has none.
  set(lampka_wine_environment
      ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 WINEPREFIX=${CMAKE_BINARY_DIR}/wine
      XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/wine-runtime WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${lampka_wine_environment} ${WINE_EXECUTABLE})
  if(WINESERVER_EXECUTABLE)
    set(LAMPKA_WINESERVER ${lampka_wine_environment} ${WINESERVER_EXECUTABLE})
  endif()
endif()

# A first Wine run builds its prefix, slowly and noisily: the tests have it done
# once, when they are configured.
function(lampka_make_wine_prefix)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/wine-runtime)
  file(CHMOD ${CMAKE_BINARY_DIR}/wine-runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(EXISTS ${CMAKE_BINARY_DIR}/wine)
    return()
  endif()
  message(STATUS "Creating the Wine prefix")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE booted)
  if(NOT booted STREQUAL "0")
    file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/wine)
    message(FATAL_ERROR "Wine could not create its prefix (wineboot: ${booted}).")
  endif()
endfunction()
