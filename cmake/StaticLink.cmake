# Loading shared runtimes costs more than the whole demonstration, and a Windows
# user gets one file to copy: lampka links its C and C++ runtimes statically, as a
# static PIE where the C library has one (Debian's armhf has none), else as a static
# program. The sanitizers and memcheck need the shared ones. Sets
# lampka_static_flag (the flag used, or empty) and lampka_static_wanted.
# Whether `flag` links a program with no interpreter, which check_linker_flag cannot
# tell: alpha's GCC takes -static-pie and links a dynamic program. Cached in `result`.
function(lampka_links_static flag pie result)
  if(DEFINED ${result})
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/lampka-links${flag})
  file(WRITE ${dir}/probe.cpp "int main() { return 0; }\n")
  set(compile "")
  if(pie)
    set(compile COMPILE_DEFINITIONS -fPIE)
  endif()
  try_compile(linked ${dir}/build SOURCES ${dir}/probe.cpp ${compile} LINK_OPTIONS ${flag}
              COPY_FILE ${dir}/probe)
  if(linked AND CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${dir}/probe OUTPUT_VARIABLE headers
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR headers MATCHES "INTERP ")
      message(STATUS "lampka: ${flag} links a program with an interpreter here, not a static one")
      set(linked OFF)
    endif()
  endif()
  set(${result} ${linked} CACHE INTERNAL "Whether ${flag} links a static program")
endfunction()

set(lampka_static_flag "")
set(lampka_static_wanted OFF)
if(LAMPKA_STATIC AND (LAMPKA_SANITIZE OR LAMPKA_MEMCHECK))
  message(STATUS "lampka: linking the shared runtimes, as the sanitizers and memcheck need")
elseif(LAMPKA_STATIC AND MSVC)
  set_target_properties(lampka PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
elseif(LAMPKA_STATIC)
  set(lampka_static_wanted ON)
  if(NOT MINGW)
    lampka_links_static(-static-pie ON LAMPKA_CAN_LINK_STATIC_PIE)
  endif()
  if(LAMPKA_CAN_LINK_STATIC_PIE)
    set(lampka_static_flag -static-pie)
    # PIE objects, but not POSITION_INDEPENDENT_CODE: once check_pie_supported() has
    # run (for the .deb's lampka), it links with -pie too, which GCC takes over
    # -static-pie, linking the shared runtimes.
    target_compile_options(lampka PRIVATE -fPIE)
  else()
    lampka_links_static(-static OFF LAMPKA_CAN_LINK_STATIC)
    if(LAMPKA_CAN_LINK_STATIC)
      set(lampka_static_flag -static)
    else()
      message(STATUS "lampka: this toolchain cannot link statically; linking the shared runtimes")
    endif()
  endif()
  target_link_options(lampka PRIVATE ${lampka_static_flag})
endif()
