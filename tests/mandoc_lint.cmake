# Fails unless mandoc's lint finds nothing in the manual page, but a source date
# ahead of this machine's clock, which is no fault of the page. Takes MANDOC and PAGE.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${MANDOC} -Tlint -Wwarning ${PAGE}
                OUTPUT_VARIABLE found ERROR_VARIABLE found RESULT_VARIABLE status)
set(future "[^\n]*: WARNING: date in the future, using it anyway: [^\n]*\n")
string(REGEX MATCH "${future}" date_ahead "${found}")
string(REGEX REPLACE "${future}" "" found "${found}")
# mandoc exits with 2 for warnings: then only for that one.
if(NOT found STREQUAL "" OR NOT (status STREQUAL "0" OR (status STREQUAL "2" AND date_ahead)))
  message(FATAL_ERROR "mandoc -Tlint exited with ${status}:\n${found}")
endif()
