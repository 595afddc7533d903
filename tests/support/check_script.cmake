# What the checks that run as CMake scripts (cmake -P) share. A script sets
# check_name, the prefix of its messages, and includes this file. With
# check_every_fault ON, fail reports each fault and the script goes on, so
# that one run lists them all, and cmake exits with an error at its end;
# otherwise the first fault ends the script.

# Reports a fault; the arguments are joined into one message.
function(fail)
  string(JOIN "" text ${ARGN})
  if(check_every_fault)
    message(SEND_ERROR "${check_name}: ${text}")
    set_property(GLOBAL PROPERTY check_failed TRUE)
  else()
    message(FATAL_ERROR "${check_name}: ${text}")
  endif()
endfunction()

# Sets out to TRUE when fail has reported a fault, FALSE otherwise.
function(check_failed out)
  get_property(failed GLOBAL PROPERTY check_failed)
  if(failed)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Fails with the message unless text matches the regular expression; then
# sets each variable named after the message to the next group of the match.
function(expect_match text regex message)
  if(NOT text MATCHES "${regex}")
    fail("${message}")
    return()
  endif()
  set(group 1)
  foreach(variable ${ARGN})
    set(${variable} "${CMAKE_MATCH_${group}}" PARENT_SCOPE)
    math(EXPR group "${group} + 1")
  endforeach()
endfunction()

# Fails with the message followed by the items, unless there are none.
function(expect_none message)
  if(ARGN)
    string(JOIN " " items ${ARGN})
    fail("${message}${items}")
  endif()
endfunction()

# Runs a tool and sets out to what it printed; a tool that fails ends the
# script, since nothing can be checked without its output.
function(tool_output out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${check_name}: ${command} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
