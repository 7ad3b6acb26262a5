# Cross-builds Linux programs with Debian's g++-<triplet> and runs them under
# qemu-user, which finds their shared libraries in the cross sysroot. The preset
# names the target: LAMPKA_TRIPLET (arm-linux-gnueabihf), LAMPKA_PROCESSOR, the name
# its packages carry (armhf), and LAMPKA_QEMU, the emulator (qemu-arm).
foreach(variable LAMPKA_TRIPLET LAMPKA_PROCESSOR LAMPKA_QEMU)
  if("${${variable}}" STREQUAL "")
    message(FATAL_ERROR "cmake/linux-cross.cmake needs ${variable}, as the presets give it.")
  endif()
endforeach()
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAMPKA_TRIPLET LAMPKA_PROCESSOR LAMPKA_QEMU)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LAMPKA_PROCESSOR})
set(CMAKE_C_COMPILER ${LAMPKA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LAMPKA_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LAMPKA_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(LAMPKA_QEMU_EXECUTABLE ${LAMPKA_QEMU})
if(LAMPKA_QEMU_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LAMPKA_QEMU_EXECUTABLE} -L ${CMAKE_FIND_ROOT_PATH})
endif()
