# Every build of one commit gives the same bytes: no build path or time goes into
# lampka, and the one date recorded, in the packages' entries and the manual page,
# comes from the rule below. Sets LAMPKA_SOURCE_DATE_EPOCH, LAMPKA_DATE, LAMPKA_COMMIT
# (empty when unknown; whether the tree has changes is told at build time, in
# BUILDINFO) and LAMPKA_OWN_GIT, true in this project's own git work tree.

set(LAMPKA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT LAMPKA_SOURCE_DATE_EPOCH STREQUAL "" AND NOT LAMPKA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be the seconds since 1970-01-01 UTC, in digits "
                      "alone, not \"${LAMPKA_SOURCE_DATE_EPOCH}\".")
endif()

# Only this project's own repository counts: sources unpacked inside another one must
# not take its commit or dates.
set(LAMPKA_OWN_GIT OFF)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE git_status
                  OUTPUT_VARIABLE git_dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_status EQUAL 0)
    string(REPLACE "\n" ";" git_dirs "${git_dirs}")
    list(GET git_dirs 0 git_top)
    list(GET git_dirs 1 git_dir)
    file(REAL_PATH ${git_top} git_top)
    file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
    if(git_top STREQUAL source_dir)
      set(LAMPKA_OWN_GIT ON)
    endif()
  endif()
endif()

# The commit and its time: from git, or else as `git archive` wrote them into an export.
set(LAMPKA_COMMIT "")
set(commit_time "")
if(LAMPKA_OWN_GIT)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%H %ct"
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_line
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A new commit or checkout configures again, and so takes the new one.
  if(EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
  endif()
else()
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/commit.txt commit_line LIMIT_COUNT 1)
endif()
if(commit_line MATCHES "^([0-9a-f]+) ([0-9]+)$")
  set(LAMPKA_COMMIT ${CMAKE_MATCH_1})
  set(commit_time ${CMAKE_MATCH_2})
endif()

if(LAMPKA_SOURCE_DATE_EPOCH STREQUAL "")
  set(LAMPKA_SOURCE_DATE_EPOCH "${commit_time}")
endif()
if(LAMPKA_SOURCE_DATE_EPOCH STREQUAL "")
  string(TIMESTAMP LAMPKA_SOURCE_DATE_EPOCH "%s" UTC)
  message(STATUS "lampka: no SOURCE_DATE_EPOCH, git history or exported date: "
                 "this build's packages will hold build times")
else()
  set(ENV{SOURCE_DATE_EPOCH} ${LAMPKA_SOURCE_DATE_EPOCH})  # for string(TIMESTAMP)
endif()
string(TIMESTAMP LAMPKA_DATE "%Y-%m-%d" UTC)

if(NOT lampka_msvc_style)
  foreach(program IN LISTS lampka_programs)
    target_compile_options(${program} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                                              -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
  endforeach()
endif()
if(MINGW)
  target_link_options(lampka PRIVATE -Wl,--no-insert-timestamp)
endif()
