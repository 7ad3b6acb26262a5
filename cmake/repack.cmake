# Run by CPack once it has written a package: writes it again from the staged files
# with entries sorted, owned by 0:0, modes 755 or 644 and every time the source date,
# so that who builds, where, when and under which umask changes no byte; CPack then
# puts <package>.sha256 beside it (CPACK_PACKAGE_CHECKSUM). The only folder a
# tarball or zip holds as an entry is the top one: unpacked into a prefix such as
# ~/.local, the folders that are missing are made and those that exist are left as
# they are. A .deb is written again by dpkg-deb from its own contents.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Repacking failed (${status}): ${ARGN}")
  endif()
endfunction()

cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH staging)
cmake_path(GET CPACK_TEMPORARY_DIRECTORY FILENAME top)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/${top}/*)
list(SORT files)  # byte order, whatever the locale

# Gives each of `paths` mode 755 (a folder, or a file that some may run) or 644, and
# the source date as its time, as the archivers take both from the files. touch -t
# is POSIX's, which BSD and macOS touch take too.
set(ENV{SOURCE_DATE_EPOCH} ${LAMPKA_SOURCE_DATE_EPOCH})
string(TIMESTAMP source_time "%Y%m%d%H%M.%S" UTC)
set(ENV{TZ} UTC0)
function(normalise)
  foreach(path IN LISTS ARGN)
    execute_process(COMMAND test -x ${path} RESULT_VARIABLE not_executable)
    if(not_executable EQUAL 0)
      file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    run(COMMAND touch -h -t ${source_time} ${path})
  endforeach()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(RENAME ${package} ${staging}/cpack-package)
  if(package MATCHES "\\.tar\\.gz$")
    execute_process(COMMAND ${LAMPKA_TAR} --version OUTPUT_VARIABLE version ERROR_QUIET)
    if(NOT LAMPKA_TAR OR NOT LAMPKA_GZIP OR NOT version MATCHES "GNU tar")
      message(FATAL_ERROR "The tarball needs GNU tar and gzip.")
    endif()
    string(REPLACE ";" "\n" list "${top};${files}")
    file(WRITE ${staging}/tar-list "${list}\n")
    execute_process(
      COMMAND ${LAMPKA_TAR} --create --format=gnu --no-recursion --owner=0 --group=0
              --numeric-owner --mode=u=rwX,go=rX --mtime=@${LAMPKA_SOURCE_DATE_EPOCH}
              -C ${staging} --verbatim-files-from -T ${staging}/tar-list
      COMMAND ${LAMPKA_GZIP} -9 -n
      OUTPUT_FILE ${package} RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0")
      message(FATAL_ERROR "Repacking ${package} failed: ${statuses}")
    endif()
  elseif(package MATCHES "\\.zip$")
    if(NOT LAMPKA_ZIP)
      message(FATAL_ERROR "The zip needs zip (on Debian: apt-get install zip).")
    endif()
    list(TRANSFORM files PREPEND ${staging}/ OUTPUT_VARIABLE paths)
    normalise(${paths})
    string(REPLACE ";" "\n" list "${files}")
    file(WRITE ${staging}/zip-list "${list}\n")
    run(COMMAND ${LAMPKA_ZIP} -X -D -9 -q ${package} -@ WORKING_DIRECTORY ${staging}
        INPUT_FILE ${staging}/zip-list)
  elseif(package MATCHES "\\.deb$")
    # Built again by dpkg-deb itself, as Debian builds its packages: owned by root,
    # every time the source date, one compressor thread.
    set(tree ${staging}/deb-tree)
    file(REMOVE_RECURSE ${tree})
    run(COMMAND ${LAMPKA_DPKG_DEB} --raw-extract ${staging}/cpack-package ${tree})
    # As dh_strip leaves Debian's programs: without the compiler's comment and notes.
    file(GLOB programs ${tree}/usr/bin/*)
    foreach(program IN LISTS programs)
      run(COMMAND ${LAMPKA_STRIP} --remove-section=.comment --remove-section=.note ${program})
    endforeach()
    file(GLOB_RECURSE contents LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
    list(FILTER contents EXCLUDE REGEX "^DEBIAN/")
    list(SORT contents)
    set(sums "")
    foreach(file IN LISTS contents)
      file(MD5 ${tree}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tree}/*)
    normalise(${entries})
    run(COMMAND ${LAMPKA_DPKG_DEB} --root-owner-group -Zxz --threads-max=1 --build ${tree}
                ${package})
  else()
    message(FATAL_ERROR "No reproducible repack for ${package}")
  endif()

  file(REMOVE ${staging}/cpack-package)
endforeach()
