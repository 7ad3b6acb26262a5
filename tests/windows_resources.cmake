# Reads lampka.exe's resources back and fails unless they hold the version
# information, with the project's version and licence, and the application
# manifest. Takes WINDRES, LAMPKA, VERSION and COPYRIGHT.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINDRES} -i ${LAMPKA} -O rc OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${LAMPKA}")
endif()

string(REGEX MATCH "\n1 VERSIONINFO\n.*\nEND\n" info "${rc}")
string(REGEX MATCH "\n1 24 [^\n]*\nBEGIN\n.*\nEND\n" manifest "${rc}")
if(NOT info)
  message(FATAL_ERROR "lampka.exe has no version information:\n${rc}")
endif()
if(NOT manifest)
  message(FATAL_ERROR "lampka.exe has no application manifest:\n${rc}")
endif()

string(REPLACE "." ";" parts "${VERSION}.0.0.0")
list(SUBLIST parts 0 4 parts)
list(JOIN parts ", " numbers)
set(expected
  "LANGUAGE 21, 1\n\n1 VERSIONINFO"  # Polish
  " FILEVERSION ${numbers}\n"
  " PRODUCTVERSION ${numbers}\n"
  "VALUE \"FileVersion\", \"${VERSION}\"\n"
  "VALUE \"ProductVersion\", \"${VERSION}\"\n"
  "VALUE \"ProductName\", \"lampka\"\n"
  "VALUE \"OriginalFilename\", \"lampka.exe\"\n"
  "VALUE \"InternalName\", \"lampka\"\n"
  "VALUE \"LegalCopyright\", \"${COPYRIGHT}, MIT License\"\n"
  "VALUE \"FileDescription\", \"Lampka na baterie: stala demonstracja\"\n"
  "VALUE \"Translation\", 0x415, ")
foreach(text IN LISTS expected)
  string(FIND "${rc}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "The version information lacks [${text}]:\n${info}")
  endif()
endforeach()

set(expected
  "level=\"\"asInvoker\"\""
  "{e2011457-1546-43c5-a5fe-008deee3d3f0}"  # Vista
  "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"  # 7
  "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"  # 8
  "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"  # 8.1
  "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")  # 10 and 11
foreach(text IN LISTS expected)
  string(FIND "${manifest}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "The manifest lacks ${text}:\n${manifest}")
  endif()
endforeach()
