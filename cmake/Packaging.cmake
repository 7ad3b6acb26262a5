# What ships: the exe's version information and manifest, the build record, and the
# packages a user unpacks, written again by repack.cmake so that their bytes are
# reproducible.

set(LAMPKA_COPYRIGHT "Copyright (c) 2026 The lampka authors")

if(WIN32)
  enable_language(RC)
  foreach(part MINOR PATCH)
    set(LAMPKA_VERSION_${part} ${PROJECT_VERSION_${part}})
    if("${LAMPKA_VERSION_${part}}" STREQUAL "")
      set(LAMPKA_VERSION_${part} 0)
    endif()
  endforeach()
  set(LAMPKA_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/lampka.manifest)
  configure_file(packaging/lampka.rc.in lampka.rc @ONLY)
  target_sources(lampka PRIVATE ${PROJECT_BINARY_DIR}/lampka.rc)
  if(MSVC)
    target_link_options(lampka PRIVATE /MANIFEST:NO)  # the resource holds the manifest
  endif()
endif()

find_program(LAMPKA_TAR NAMES gtar tar)
find_program(LAMPKA_GZIP gzip)
find_program(LAMPKA_ZIP zip)

# The build record: the commit, its date and the tools whose versions decide the
# packages' bytes, so that anyone can build them again. Tools speak English here,
# whatever the locale, so that every builder writes the same record.
function(lampka_first_line variable match)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCH "${match}" line "${out}")
  if(line STREQUAL "")
    set(line "unknown")
  endif()
  set(${variable} "${line}" PARENT_SCOPE)
endfunction()
string(TIMESTAMP source_date "%Y-%m-%dT%H:%M:%SZ" UTC)
lampka_first_line(compiler "^[^\n]+" ${CMAKE_CXX_COMPILER} --version)
lampka_first_line(binutils "^[^\n]+" ${CMAKE_LINKER} --version)
set(record
  "lampka ${PROJECT_VERSION}\n"
  "commit: @LAMPKA_BUILT_COMMIT@\n"
  "source date: ${source_date} (${LAMPKA_SOURCE_DATE_EPOCH})\n"
  "compiler: ${compiler}\n"
  "cmake: ${CMAKE_VERSION}\n"
  "binutils: ${binutils}\n")
if(MINGW)
  file(WRITE ${PROJECT_BINARY_DIR}/mingw-version.cpp "#include <_mingw.h>\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dM -E ${PROJECT_BINARY_DIR}/mingw-version.cpp
                  OUTPUT_VARIABLE defines ERROR_QUIET)
  set(runtime "")
  foreach(part MAJOR MINOR BUGFIX)
    string(REGEX MATCH "#define __MINGW64_VERSION_${part} ([0-9]+)" found "${defines}")
    list(APPEND runtime "${CMAKE_MATCH_1}")
  endforeach()
  list(JOIN runtime "." runtime)
  lampka_first_line(zip "Zip [0-9][^ ]*" ${LAMPKA_ZIP} -v)
  list(APPEND record "mingw-w64 runtime: ${runtime}\n" "zip: ${zip}\n")
else()
  lampka_first_line(tar "^[^\n]+" ${LAMPKA_TAR} --version)
  lampka_first_line(gzip "^[^\n]+" ${LAMPKA_GZIP} --version)
  list(APPEND record "tar: ${tar}\n" "gzip: ${gzip}\n")
endif()
string(JOIN "" record ${record})
# The commit line is filled in at each build, as the tree is then.
file(WRITE ${PROJECT_BINARY_DIR}/BUILDINFO.in "${record}")
set(buildinfo_git "")
if(LAMPKA_OWN_GIT)
  set(buildinfo_git -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR})
endif()
add_custom_target(lampka_buildinfo ALL
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_BINARY_DIR}/BUILDINFO.in
          -DOUTPUT=${PROJECT_BINARY_DIR}/BUILDINFO "-DCOMMIT=${LAMPKA_COMMIT}" ${buildinfo_git}
          -DCRLF=${WIN32} -P ${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/BUILDINFO
  COMMENT "Recording the commit that is built"
  VERBATIM)

# What a user unpacks: on Windows one folder with the exe and its texts, with CR LF
# line ends; elsewhere a prefix with the program, its manual page and its documents.
include(GNUInstallDirs)
if(WIN32)
  configure_file(packaging/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  foreach(text LICENSE CHANGELOG.md)
    file(READ ${text} content)
    string(REPLACE "\n" "\r\n" content "${content}")
    cmake_path(GET text STEM name)
    file(WRITE ${PROJECT_BINARY_DIR}/${name}.txt "${content}")
  endforeach()
  install(TARGETS lampka RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
                ${PROJECT_BINARY_DIR}/CHANGELOG.txt ${PROJECT_BINARY_DIR}/BUILDINFO.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(package_extension zip)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(platform win32)
  else()
    set(platform win64)
  endif()
else()
  configure_file(packaging/lampka.1.in lampka.1 @ONLY)
  install(TARGETS lampka RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/lampka.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE CHANGELOG.md ${PROJECT_BINARY_DIR}/BUILDINFO
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  set(package_extension tar.gz)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} platform)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${platform})

# The .deb, as Debian's own packages are: /usr/bin/lampka on the shared runtimes, the
# manual page and changelogs gzipped, the copyright in Debian's machine-readable
# format, and Depends worked out from the binary by dpkg-shlibdeps. Its files are an
# install component of their own, which only the .deb installs.
if(TARGET lampka_deb AND LAMPKA_DEB_PACKAGE)
  set(LAMPKA_DEB_RELEASE 1)
  set(LAMPKA_DEB_MAINTAINER "The lampka authors <lampka@users.noreply.github.com>")
  string(TIMESTAMP LAMPKA_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(deb ${PROJECT_BINARY_DIR}/deb)
  file(MAKE_DIRECTORY ${deb})
  configure_file(packaging/changelog.Debian.in ${deb}/changelog.Debian @ONLY)
  function(lampka_gzip text gzipped)
    execute_process(COMMAND ${LAMPKA_GZIP} -9 -n -c INPUT_FILE ${text} OUTPUT_FILE ${gzipped})
  endfunction()
  lampka_gzip(${PROJECT_BINARY_DIR}/lampka.1 ${deb}/lampka.1.gz)
  lampka_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${deb}/changelog.gz)
  lampka_gzip(${deb}/changelog.Debian ${deb}/changelog.Debian.gz)
  lampka_gzip(${PROJECT_SOURCE_DIR}/README.md ${deb}/README.md.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
               ${PROJECT_SOURCE_DIR}/README.md)
  install(TARGETS lampka_deb RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME lampka
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${deb}/lampka.1.gz DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES packaging/copyright ${deb}/changelog.gz ${deb}/changelog.Debian.gz ${deb}/README.md.gz
                ${PROJECT_BINARY_DIR}/BUILDINFO
          DESTINATION share/doc/lampka COMPONENT deb EXCLUDE_FROM_ALL)
  list(APPEND CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${LAMPKA_DEB_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LAMPKA_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LAMPKA_DEB_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "battery lamp demonstration that waits for a key")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "lampka models a battery lamp, with its battery and diode, and runs one fixed\n"
      "demonstration of it: it builds a black lamp and shows it off, switches it\n"
      "steadily lit, blinking and off again, gives it a new battery of another\n"
      "capacity, and prints the lamp's report after each step, 26 lines in Polish\n"
      "without diacritics. Then it waits for a key at the terminal, and puts the\n"
      "terminal back as it found it.")
  string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
  set(deb_package ${PROJECT_NAME}_${PROJECT_VERSION}-${LAMPKA_DEB_RELEASE}_${LAMPKA_DEB_ARCH}.deb)
endif()
set(CPACK_STRIP_FILES ON)
# <package>.sha256, in the format `sha256sum -c` reads, of the package as repacked.
set(CPACK_PACKAGE_CHECKSUM SHA256)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-reproducible.cmake.in cpack-reproducible.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-reproducible.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack.cmake)
# package_source packs the sources as distributions take them, lampka-<version>.tar.gz
# unpacking to lampka-<version>/; cpack-reproducible.cmake stages what it holds.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
# What a release is made of, one key=value a line, for the checks in .ci/: the
# binary, its package, the package's checksum, and the source package and its own.
set(package ${CPACK_PACKAGE_FILE_NAME}.${package_extension})
set(source_package ${CPACK_SOURCE_PACKAGE_FILE_NAME}.tar.gz)
file(WRITE ${PROJECT_BINARY_DIR}/release-files.txt
     "binary=lampka${CMAKE_EXECUTABLE_SUFFIX}\n"
     "package=${package}\n"
     "checksum=${package}.sha256\n"
     "source=${source_package}\n"
     "source-checksum=${source_package}.sha256\n")
if(TARGET lampka_deb AND LAMPKA_DEB_PACKAGE)
  file(APPEND ${PROJECT_BINARY_DIR}/release-files.txt
       "deb=${deb_package}\n" "deb-checksum=${deb_package}.sha256\n")
endif()
include(CPack)
