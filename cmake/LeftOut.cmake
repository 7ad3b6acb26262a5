# A developer may build without a tool that a check needs; CI may not, so that no
# check is left out there without failing.
function(lampka_left_out what install)
  if("$ENV{CI}")
    message(FATAL_ERROR "${what}: install ${install}")
  endif()
  message(STATUS "lampka: ${what}; left out (install ${install})")
endfunction()
