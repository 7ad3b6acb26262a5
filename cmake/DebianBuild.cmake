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
# armel's has been, Multi-Arch keeps them out), would give other Depends. The
# runtimes are the packages that own the sysroot's libraries, whatever their names
# (libgcc-s2 on m68k, libc6.1 on alpha).

# A symbols file for a runtime whose cross package has none and whose shlibs names
# no version, as libstdc++6's, from the building machine's own package of that name.
# Each symbol that the cross library exports takes the version that the native file
# gives the same symbol, or else the earliest of its version node: names differ
# from CPU to CPU (size_t is mangled as it is), but the nodes are the same.
function(lampka_cross_symbols native libraries result)
  file(STRINGS ${native} lines)
  set(header "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ |*#][^ ]*) ")
      if(NOT header STREQUAL "")
        break()  # one library a file: the first
      endif()
      set(header "${line}")
    elseif(line MATCHES "^ ([^ ]+)@([A-Za-z0-9_.]+) ([0-9][0-9.]*)")
      set(native_${CMAKE_MATCH_1}@${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
      set(node ${CMAKE_MATCH_2})
      if(NOT DEFINED earliest_${node} OR CMAKE_MATCH_3 VERSION_LESS earliest_${node})
        set(earliest_${node} ${CMAKE_MATCH_3})
      endif()
    endif()
  endforeach()
  # The library that the header names, by its soname.
  string(REGEX REPLACE " .*" "" soname "${header}")
  set(library "")
  foreach(candidate IN LISTS libraries)
    get_filename_component(name ${candidate} NAME)
    if(name STREQUAL soname)
      set(library ${candidate})
    endif()
  endforeach()
  if(library STREQUAL "")
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -T ${library} OUTPUT_VARIABLE table)
  string(REGEX MATCHALL "[^\n]+" table "${table}")
  set(text "${header}\n")
  foreach(line IN LISTS table)
    if(line MATCHES "^[0-9a-f]+ [^\t]* ([^ \t]+)\t[0-9a-f]+ +\\(?([A-Za-z0-9_.]+)\\)? +([^ ]+)$"
       AND NOT CMAKE_MATCH_1 STREQUAL "*UND*")
      set(symbol ${CMAKE_MATCH_3}@${CMAKE_MATCH_2})
      if(DEFINED native_${symbol})
        string(APPEND text " ${symbol} ${native_${symbol}}\n")
      elseif(DEFINED earliest_${CMAKE_MATCH_2})
        string(APPEND text " ${symbol} ${earliest_${CMAKE_MATCH_2}}\n")
      endif()
    endif()
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

function(lampka_cross_runtime cross dirs)
  string(REGEX REPLACE "-${LAMPKA_DEB_ARCH}-cross$" "" runtime ${cross})
  execute_process(COMMAND dpkg-query -L ${cross} OUTPUT_VARIABLE files)
  execute_process(COMMAND ${LAMPKA_DPKG_ARCHITECTURE} -a ${LAMPKA_DEB_ARCH} -qDEB_HOST_MULTIARCH
                  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(dir ${PROJECT_BINARY_DIR}/deb-runtimes/${runtime})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/DEBIAN ${dir}/lib/${multiarch})
  string(REPLACE "\n" ";" libraries "${files}")
  list(FILTER libraries INCLUDE REGEX "^/usr/[^/]+/lib/[^/]+\\.so\\.[0-9.]+$")
  file(COPY ${libraries} DESTINATION ${dir}/lib/${multiarch} FOLLOW_SYMLINK_CHAIN)
  set(shlibs "")
  foreach(kind shlibs symbols)
    execute_process(COMMAND dpkg-query --control-path ${cross} ${kind}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${path}")
      file(READ ${path} text)
    elseif(kind STREQUAL "symbols" AND NOT shlibs MATCHES "\\(>=")
      execute_process(COMMAND dpkg-query --control-path ${runtime}:${LAMPKA_DEB_BUILD_ARCH} symbols
                      OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT EXISTS "${native}")
        continue()
      endif()
      lampka_cross_symbols(${native} "${libraries}" text)
      if(text STREQUAL "")
        continue()
      endif()
    else()
      continue()
    endif()
    if(kind STREQUAL "shlibs")
      set(shlibs "${text}")
    endif()
    string(REPLACE "-${LAMPKA_DEB_ARCH}-cross" "" text "${text}")
    string(REPLACE ":${LAMPKA_DEB_ARCH}" "" text "${text}")
    file(WRITE ${dir}/DEBIAN/${kind} "${text}")
  endforeach()
  set(${dirs} ${${dirs}} ${dir} PARENT_SCOPE)
endfunction()

set(LAMPKA_DEB_PACKAGE ON)
set(LAMPKA_DEB_RUNTIME_DIRS "")
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${LAMPKA_DPKG_ARCHITECTURE} -qDEB_BUILD_ARCH
                  OUTPUT_VARIABLE LAMPKA_DEB_BUILD_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(GLOB sysroot_libraries /usr/${triplet}/lib/*.so.*)
  set(cross_runtimes "")
  if(sysroot_libraries)
    execute_process(COMMAND dpkg-query -S ${sysroot_libraries} OUTPUT_VARIABLE owners
                    ERROR_QUIET)
    string(REGEX MATCHALL "[^\n]+" owners "${owners}")
    foreach(owner IN LISTS owners)
      string(REGEX REPLACE ":.*" "" packages "${owner}")
      string(REPLACE ", " ";" packages "${packages}")
      list(FILTER packages INCLUDE REGEX "-${LAMPKA_DEB_ARCH}-cross$")
      list(APPEND cross_runtimes ${packages})
    endforeach()
    list(REMOVE_DUPLICATES cross_runtimes)
    list(SORT cross_runtimes)
  endif()
  if(cross_runtimes STREQUAL "")
    lampka_left_out("the ${LAMPKA_DEB_ARCH} .deb's dependencies need the cross runtimes in /usr/${triplet}/lib"
                    "libc6-${LAMPKA_DEB_ARCH}-cross")
    set(LAMPKA_DEB_PACKAGE OFF)
  endif()
  foreach(cross IN LISTS cross_runtimes)
    lampka_cross_runtime(${cross} LAMPKA_DEB_RUNTIME_DIRS)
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
