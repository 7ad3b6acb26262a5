# Writes the build record at build time, so that it tells what was built: the
# record made at configure time, TEMPLATE, with its commit line filled in as the
# tree is now. Takes TEMPLATE, OUTPUT, COMMIT (the commit configure found), and,
# in the project's own git work tree, GIT and SOURCE_DIR; with CRLF, also writes
# OUTPUT.txt with CR LF line ends, for Windows. Files that would not change are
# left alone, so that nothing packs again for nothing.
cmake_minimum_required(VERSION 3.25)
set(commit "${COMMIT}")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A copied clone has other stat data: refreshed first, only real changes count.
  execute_process(COMMAND ${GIT} update-index -q --refresh WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${GIT} diff-index --quiet HEAD -- WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE changed)
  if(NOT changed EQUAL 0)
    string(APPEND commit ", with changes not committed")
  endif()
endif()
if(commit STREQUAL "")
  set(commit "unknown")
endif()
file(READ ${TEMPLATE} record)
string(REPLACE "@LAMPKA_BUILT_COMMIT@" "${commit}" record "${record}")
file(WRITE ${OUTPUT}.new "${record}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
if(CRLF)
  string(REPLACE "\n" "\r\n" record "${record}")
  file(WRITE ${OUTPUT}.txt.new "${record}")
  file(COPY_FILE ${OUTPUT}.txt.new ${OUTPUT}.txt ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.txt.new)
endif()
