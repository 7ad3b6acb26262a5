# Configures and packages a copy of the tree with no git and no exported date, as a
# tarball of the files or a clone without git gives, wherever the test runs (in the
# source package too, whose own date is left out of the copy): configuring says that the
# packages hold build times, BUILDINFO has one, and every entry of every package is
# dated then. The copy has the programs of the README's plain compile lines in it,
# which its source package must not take. Takes SOURCE_DIR, WORK, GENERATOR and
# COMPILER.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Fails unless every entry that `listing` (tar --list --verbose) shows is dated this millennium.
function(expect_dated what listing)
  string(REGEX MATCHALL "[^\n]+" entries "${listing}")
  if(entries STREQUAL "")
    message(FATAL_ERROR "${what} holds no entry")
  endif()
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES " 2[0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] ")
      message(FATAL_ERROR "${what} holds an entry without the build's date: ${entry}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(LAMPKA_STAGED ${WORK}/src)
set(LAMPKA_SOURCE_DIR ${SOURCE_DIR})
set(LAMPKA_OWN_GIT OFF)
include(${SOURCE_DIR}/cmake/stage-sources.cmake)
# As git keeps it: a source package has the commit and its time filled in here.
file(WRITE ${WORK}/src/cmake/commit.txt "$Format:%H %ct$\n")
file(WRITE ${WORK}/src/lampka "left by g++ -o lampka\n")
file(WRITE ${WORK}/src/lampka.exe "left by i686-w64-mingw32-g++ -o lampka.exe\n")

run(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
            ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
if(NOT out MATCHES "this build's packages will hold build times")
  message(FATAL_ERROR "Configuring did not say that the packages hold build times:\n${out}")
endif()
run(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
            ${CMAKE_COMMAND} --build ${WORK}/build --target package)
file(READ ${WORK}/build/BUILDINFO record)
if(NOT record MATCHES "\nsource date: 2[0-9-]+T[0-9:]+Z \\([0-9]+\\)\n")
  message(FATAL_ERROR "BUILDINFO has no build date:\n${record}")
endif()
run(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
            ${CMAKE_COMMAND} --build ${WORK}/build --target package_source)
file(STRINGS ${WORK}/build/release-files.txt releases)
foreach(release IN LISTS releases)
  if(release MATCHES "^source=(.*)$")
    run(COMMAND tar --list -z -f ${WORK}/build/${CMAKE_MATCH_1})
    if(out MATCHES "/lampka(\\.exe)?\n")
      message(FATAL_ERROR "The source package holds what a compile left:\n${out}")
    endif()
    if(NOT out MATCHES "/src/main\\.cpp\n")
      message(FATAL_ERROR "The source package holds no sources:\n${out}")
    endif()
  endif()
endforeach()
foreach(release IN LISTS releases)
  if(release MATCHES "^package=(.*)$")
    run(COMMAND tar --list --verbose --full-time -z -f ${WORK}/build/${CMAKE_MATCH_1})
    expect_dated(${CMAKE_MATCH_1} "${out}")
  elseif(release MATCHES "^deb=(.*)$")
    run(COMMAND dpkg-deb --fsys-tarfile ${WORK}/build/${CMAKE_MATCH_1}
        COMMAND tar --list --verbose --full-time)
    expect_dated(${CMAKE_MATCH_1} "${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
