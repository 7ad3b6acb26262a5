# Stages in LAMPKA_STAGED what the source package holds. In this project's own git
# work tree that is the commit as `git archive` exports it: the files git tracks,
# as committed, with cmake/commit.txt filled in. Elsewhere (an export, or the source
# package unpacked) it is the tree's own files, less what .gitignore names (build/,
# the plain compile lines' programs) and any folder that holds a CMake cache, as
# Debian's obj-<triplet> does. Both give the same files for the same commit. Takes LAMPKA_SOURCE_DIR, LAMPKA_OWN_GIT, LAMPKA_GIT and
# LAMPKA_TAR.

file(REMOVE_RECURSE ${LAMPKA_STAGED})
file(MAKE_DIRECTORY ${LAMPKA_STAGED})
if(LAMPKA_OWN_GIT)
  execute_process(COMMAND ${LAMPKA_GIT} -C ${LAMPKA_SOURCE_DIR} archive --format=tar HEAD
                  COMMAND ${LAMPKA_TAR} -x -C ${LAMPKA_STAGED} RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "Staging the sources with git archive failed: ${statuses}")
  endif()
  return()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${LAMPKA_SOURCE_DIR}
     ${LAMPKA_SOURCE_DIR}/*)
file(GLOB_RECURSE caches LIST_DIRECTORIES false RELATIVE ${LAMPKA_SOURCE_DIR}
     ${LAMPKA_SOURCE_DIR}/CMakeCache.txt)
# .gitignore's lines as this tree uses them: `folder/` and `/file`, from the top.
set(left_out ".git/")
set(left_out_files ".git")  # the file that points a linked work tree at its repository
file(STRINGS ${LAMPKA_SOURCE_DIR}/.gitignore ignored REGEX "^[^#]")
foreach(pattern IN LISTS ignored)
  string(REGEX REPLACE "^/" "" pattern "${pattern}")
  if(pattern MATCHES "/$")
    list(APPEND left_out "${pattern}")
  else()
    list(APPEND left_out_files "${pattern}")
  endif()
endforeach()
foreach(cache IN LISTS caches)
  cmake_path(GET cache PARENT_PATH folder)
  list(APPEND left_out "${folder}/")
endforeach()
foreach(file IN LISTS files)
  list(FIND left_out_files "${file}" at)
  if(at EQUAL -1)
    set(kept ON)
  else()
    set(kept OFF)
  endif()
  foreach(prefix IN LISTS left_out)
    string(FIND "${file}" "${prefix}" at)
    if(at EQUAL 0)
      set(kept OFF)
    endif()
  endforeach()
  if(kept)
    cmake_path(GET file PARENT_PATH folder)
    file(COPY ${LAMPKA_SOURCE_DIR}/${file} DESTINATION ${LAMPKA_STAGED}/${folder})
  endif()
endforeach()
