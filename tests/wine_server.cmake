# Starts the tests' Wine server, and with a first Windows process the services it
# keeps (ACTION start), or ends them all (ACTION end), in the WINEPREFIX of WINE.
# They go on in the background, so they get no pipe that CTest would wait on.
# Takes WINE and WINESERVER (their words joined by |) and ACTION.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" wine "${WINE}")
string(REPLACE "|" ";" wineserver "${WINESERVER}")

function(run)
  execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null OUTPUT_FILE /dev/null
                  ERROR_FILE /dev/null RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "[${ARGN}]: ${status}")
  endif()
endfunction()

if(ACTION STREQUAL "start")
  # A server still there, as the prefix's making or a run broken off leaves one,
  # would keep this one from starting.
  execute_process(COMMAND ${wineserver} --kill INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  run(${wineserver} --persistent)
  run(${wine} cmd /c exit)
else()
  run(${wineserver} --kill)
endif()
