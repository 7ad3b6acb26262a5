# Whether this is a CI run, as .ci/lib.sh decides it too: CI is set, to anything but
# nothing, 0, false, no or off.
function(lampka_in_ci result)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false|FALSE|no|off)$")
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

# A developer may build without a tool that a check needs; CI may not, so that no
# check is left out there without failing.
function(lampka_left_out what install)
  lampka_in_ci(ci)
  if(ci)
    message(FATAL_ERROR "${what}: install ${install}")
  endif()
  message(STATUS "lampka: ${what}; left out (install ${install})")
endfunction()
