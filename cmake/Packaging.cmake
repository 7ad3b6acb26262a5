# What ships: the exe's version information and manifest, and the packages a user
# unpacks, written again by repack.cmake so that their bytes are reproducible.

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

# What a user unpacks: on Windows one folder with the exe and a short text; elsewhere
# a prefix with the program, its manual page and the README.
include(GNUInstallDirs)
if(WIN32)
  configure_file(packaging/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS lampka RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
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
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  set(package_extension tar.gz)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} platform)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${platform})
set(CPACK_STRIP_FILES ON)
find_program(LAMPKA_TAR NAMES gtar tar)
find_program(LAMPKA_GZIP gzip)
find_program(LAMPKA_ZIP zip)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-reproducible.cmake.in cpack-reproducible.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-reproducible.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack.cmake)
# package_source packs what the sources are, never a build or the repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES "^${PROJECT_SOURCE_DIR}/build/" "/\\\\.git/" "/\\\\.git$")
# What a release is made of, one key=value a line, for the checks in .ci/: the
# binary, its package, the package's checksum, and the source package.
set(package ${CPACK_PACKAGE_FILE_NAME}.${package_extension})
file(WRITE ${PROJECT_BINARY_DIR}/release-files.txt
     "binary=lampka${CMAKE_EXECUTABLE_SUFFIX}\n"
     "package=${package}\n"
     "checksum=${package}.sha256\n"
     "source=${CPACK_SOURCE_PACKAGE_FILE_NAME}.tar.gz\n")
include(CPack)
