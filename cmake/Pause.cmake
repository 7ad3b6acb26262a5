# One pause for each platform, behind one header. The POSIX one is made of small
# parts: the signals, the terminal's settings, the prompt's line and the wait, which
# waits in one system call, ppoll where the system has it (Linux and the BSDs), else
# pselect (macOS, whose poll does not work on terminals). -DLAMPKA_HAVE_PPOLL=OFF
# forces pselect. Where the C library hides POSIX from strict C++, as Cygwin's newlib
# does, the POSIX level the code is written to is named. Sets lampka_sources and the
# target lampka_pause, which both binaries link.
add_library(lampka_pause INTERFACE)
if(WIN32)
  set(lampka_sources src/main.cpp src/windows/pauza-win32.cpp)
  return()
endif()
if(CYGWIN)
  target_compile_definitions(lampka_pause INTERFACE _POSIX_C_SOURCE=200809L)
  set(CMAKE_REQUIRED_DEFINITIONS -D_POSIX_C_SOURCE=200809L)
endif()
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(ppoll poll.h LAMPKA_HAVE_PPOLL)
unset(CMAKE_REQUIRED_DEFINITIONS)
# The wait and its rules, which the tests build apart from the process they run in.
set(lampka_wait_sources src/posix/czekanie.cpp src/posix/ustawienia.cpp src/posix/zacheta.cpp
                        src/posix/zasady.cpp)
set(lampka_sources src/main.cpp src/posix/pauza-posix.cpp src/posix/sygnaly.cpp
                   src/posix/proces.cpp ${lampka_wait_sources})
if(LAMPKA_HAVE_PPOLL)
  list(APPEND lampka_sources src/posix/gotowosc-ppoll.cpp)
else()
  list(APPEND lampka_sources src/pselect/gotowosc-pselect.cpp)
endif()
