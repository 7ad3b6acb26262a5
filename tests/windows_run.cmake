# Runs lampka.exe as a user would, with standard input from /dev/null, and checks
# that it writes the transcript in text mode, then exactly what the interpreter's
# own PAUSE writes, nothing on standard error, and exits with 0; and that with
# standard output /dev/full it says so on standard error and exits with 1.
# Takes EMULATOR (its words joined by |), LAMPKA and TRANSCRIPT.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")

# Only files hold bytes exactly: CMake strings drop the CR of CR LF.
file(READ "${TRANSCRIPT}" transcript)
string(REPLACE "\n" "\r\n" transcript "${transcript}")
file(WRITE transcript-crlf.out "${transcript}")
execute_process(COMMAND ${emulator} cmd /c PAUSE INPUT_FILE /dev/null OUTPUT_FILE pause.out)
file(SIZE pause.out pause_size)
if(pause_size EQUAL 0)
  message(FATAL_ERROR "The interpreter's PAUSE wrote nothing to compare with.")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E cat transcript-crlf.out pause.out
                OUTPUT_FILE expected.out)

function(check_run)
  execute_process(COMMAND ${emulator} ${LAMPKA} ${ARGN} INPUT_FILE /dev/null
                  OUTPUT_FILE actual.out ERROR_VARIABLE err RESULT_VARIABLE status)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files expected.out actual.out
                  RESULT_VARIABLE differs)
  if(NOT status STREQUAL "0")
    message(SEND_ERROR "With arguments [${ARGN}]: exit status ${status}, not 0")
  endif()
  if(differs)
    file(READ actual.out out HEX)
    message(SEND_ERROR "With arguments [${ARGN}]: standard output is not the transcript "
                       "with CR LF line ends followed by PAUSE's own output. Its bytes:\n${out}")
  endif()
  if(NOT err STREQUAL "")
    message(SEND_ERROR "With arguments [${ARGN}]: standard error was not empty:\n${err}")
  endif()
endfunction()

check_run()
check_run(--help /? "two words" PAUSE "& echo injected")

# A standard output that cannot be written is reported, and fails the run.
execute_process(COMMAND ${emulator} ${LAMPKA} INPUT_FILE /dev/null OUTPUT_FILE /dev/full
                ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "1")
  message(SEND_ERROR "With standard output /dev/full: exit status ${status}, not 1")
endif()
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT err STREQUAL "lampka: blad zapisu na standardowe wyjscie\n")
  message(SEND_ERROR "With standard output /dev/full: standard error was [${err}]")
endif()
