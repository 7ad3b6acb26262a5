# One pause for each platform, behind one header, and what the POSIX one needs to
# know of the system: whether it has ppoll (Linux and FreeBSD do; macOS, whose poll
# does not work on terminals, has pselect alone), and, where the C library hides
# POSIX from strict C++ as Cygwin's newlib does, the POSIX level it is written to.
# Sets lampka_sources and the target lampka_pause, which both binaries link.
add_library(lampka_pause INTERFACE)
if(WIN32)
  set(lampka_sources src/main.cpp src/pauza-win32.cpp)
  return()
endif()
set(lampka_sources src/main.cpp src/pauza-posix.cpp)
if(CYGWIN)
  target_compile_definitions(lampka_pause INTERFACE _POSIX_C_SOURCE=200809L)
  set(CMAKE_REQUIRED_DEFINITIONS -D_POSIX_C_SOURCE=200809L)
endif()
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(ppoll poll.h LAMPKA_HAVE_PPOLL)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(LAMPKA_HAVE_PPOLL)
  target_compile_definitions(lampka_pause INTERFACE LAMPKA_HAVE_PPOLL)
endif()
