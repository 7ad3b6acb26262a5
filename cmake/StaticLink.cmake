# Loading shared runtimes costs more than the whole demonstration, and a Windows
# user gets one file to copy: lampka links its C and C++ runtimes statically, as a
# static PIE where the C library has one (Debian's armhf has none), else as a static
# program. The sanitizers and memcheck need the shared ones. Sets
# lampka_static_flag (the flag used, or empty) and lampka_static_wanted.
set(lampka_static_flag "")
set(lampka_static_wanted OFF)
if(LAMPKA_STATIC AND (LAMPKA_SANITIZE OR LAMPKA_MEMCHECK))
  message(STATUS "lampka: linking the shared runtimes, as the sanitizers and memcheck need")
elseif(LAMPKA_STATIC AND MSVC)
  set_target_properties(lampka PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
elseif(LAMPKA_STATIC)
  set(lampka_static_wanted ON)
  include(CheckLinkerFlag)
  include(CMakePushCheckState)
  cmake_push_check_state()
  if(NOT MINGW)
    string(APPEND CMAKE_REQUIRED_FLAGS " -fPIE")
    check_linker_flag(CXX -static-pie LAMPKA_CAN_LINK_STATIC_PIE)
  endif()
  cmake_pop_check_state()
  if(LAMPKA_CAN_LINK_STATIC_PIE)
    set(lampka_static_flag -static-pie)
    # PIE objects, but not POSITION_INDEPENDENT_CODE: once check_pie_supported() has
    # run (for the .deb's lampka), it links with -pie too, which GCC takes over
    # -static-pie, linking the shared runtimes.
    target_compile_options(lampka PRIVATE -fPIE)
  else()
    check_linker_flag(CXX -static LAMPKA_CAN_LINK_STATIC)
    if(LAMPKA_CAN_LINK_STATIC)
      set(lampka_static_flag -static)
    else()
      message(STATUS "lampka: this toolchain cannot link statically; linking the shared runtimes")
    endif()
  endif()
  target_link_options(lampka PRIVATE ${lampka_static_flag})
endif()
