# The .deb's lampka, built as Debian builds its own programs: on the shared C and C++
# runtimes, whose security fixes Debian ships, and hardened with the flags that the
# building system's dpkg-buildflags gives for the target's Debian architecture. Makes
# the target lampka_deb and sets LAMPKA_DEB_ARCH, where Debian's tools are there, and
# LAMPKA_DEB_PACKAGE, whether the .deb can be made.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
find_program(LAMPKA_DPKG_ARCHITECTURE dpkg-architecture)
find_program(LAMPKA_DPKG_BUILDFLAGS dpkg-buildflags)
find_program(LAMPKA_DPKG_DEB dpkg-deb)
find_program(LAMPKA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(LAMPKA_FILE file)  # CPack finds the binaries for dpkg-shlibdeps with it
if(NOT LAMPKA_DPKG_ARCHITECTURE OR NOT LAMPKA_DPKG_BUILDFLAGS OR NOT LAMPKA_DPKG_DEB
   OR NOT LAMPKA_DPKG_SHLIBDEPS OR NOT LAMPKA_FILE)
  lampka_left_out("the .deb package needs dpkg-dev and file" "dpkg-dev file")
  return()
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${LAMPKA_DPKG_ARCHITECTURE} -t ${triplet} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE LAMPKA_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(LAMPKA_DEB_ARCH STREQUAL "")
  message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for ${triplet}.")
endif()

# Every hardening feature, bind-now among them. The build type sets optimisation and
# debug information, and the paths that a prefix map names would make the bytes
# depend on where the build ran.
function(lampka_deb_flags variable kind)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${LAMPKA_DPKG_ARCHITECTURE} -a ${LAMPKA_DEB_ARCH} -c
                          ${LAMPKA_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()
lampka_deb_flags(deb_cppflags CPPFLAGS)
lampka_deb_flags(deb_cxxflags CXXFLAGS)
lampka_deb_flags(deb_ldflags LDFLAGS)

# dpkg-shlibdeps works out the .deb's Depends from the target's runtime packages. A
# cross build reads the cross compiler's own runtimes, always, as package folders
# made here: their libraries, copied, and their shlibs and symbols files with
# Debian's package names. The target's own packages, installed for its architecture
# or not (where a mirror holds one architecture's libc6 behind the others', as
# armel's has been, Multi-Arch keeps them out), would give other Depends.
function(lampka_cross_runtime runtime dirs)
  set(cross ${runtime}-${LAMPKA_DEB_ARCH}-cross)
  execute_process(COMMAND dpkg-query -L ${cross} OUTPUT_VARIABLE files RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    lampka_left_out("the ${LAMPKA_DEB_ARCH} .deb's dependencies need ${runtime}:${LAMPKA_DEB_ARCH} or ${cross}"
                    "${cross}")
    set(LAMPKA_DEB_PACKAGE OFF PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${LAMPKA_DPKG_ARCHITECTURE} -a ${LAMPKA_DEB_ARCH} -qDEB_HOST_MULTIARCH
                  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(dir ${PROJECT_BINARY_DIR}/deb-runtimes/${runtime})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/DEBIAN ${dir}/lib/${multiarch})
  string(REPLACE "\n" ";" libraries "${files}")
  list(FILTER libraries INCLUDE REGEX "^/usr/[^/]+/lib/[^/]+\\.so\\.[0-9.]+$")
  file(COPY ${libraries} DESTINATION ${dir}/lib/${multiarch} FOLLOW_SYMLINK_CHAIN)
  foreach(kind shlibs symbols)
    execute_process(COMMAND dpkg-query --control-path ${cross} ${kind}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${path}")
      file(READ ${path} text)
      string(REPLACE "-${LAMPKA_DEB_ARCH}-cross" "" text "${text}")
      string(REPLACE ":${LAMPKA_DEB_ARCH}" "" text "${text}")
      file(WRITE ${dir}/DEBIAN/${kind} "${text}")
    endif()
  endforeach()
  set(${dirs} ${${dirs}} ${dir} PARENT_SCOPE)
endfunction()

set(LAMPKA_DEB_PACKAGE ON)
set(LAMPKA_DEB_RUNTIME_DIRS "")
if(CMAKE_CROSSCOMPILING)
  foreach(runtime libc6 libstdc++6 libgcc-s1)
    lampka_cross_runtime(${runtime} LAMPKA_DEB_RUNTIME_DIRS)
  endforeach()
endif()

add_executable(lampka_deb ${lampka_sources})
target_link_libraries(lampka_deb PRIVATE lampka_model lampka_pause lampka_options)
set_target_properties(lampka_deb PROPERTIES OUTPUT_NAME lampka
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
# A PIE, as CMake makes one where the toolchain can. _FORTIFY_SOURCE needs an
# optimised build.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The .deb's lampka is a PIE, which this toolchain cannot link:\n${pie_output}")
endif()
set_target_properties(lampka_deb PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(lampka_deb PRIVATE ${deb_cxxflags} "$<$<NOT:$<CONFIG:Debug>>:${deb_cppflags}>")
target_link_options(lampka_deb PRIVATE ${deb_ldflags})
list(APPEND lampka_programs lampka_deb)
