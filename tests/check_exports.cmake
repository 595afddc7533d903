cmake_minimum_required(VERSION 3.25)
# Compares the shared object's defined dynamic symbols with the checked-in
# list (one name per line, '#' comments), checks that each platform
# function is an undefined reference of it, and that nothing else is left
# undefined but what the C library and the compiler's runtime provide.

set(check_name exported_symbols)
set(check_every_fault ON)
include(${CMAKE_CURRENT_LIST_DIR}/support/check_script.cmake)

function(read_names file out)
  file(STRINGS ${file} lines)
  set(names)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
      list(APPEND names ${line})
    endif()
  endforeach()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The lines of nm's listing of the dynamic symbols, one "name type ..." each.
function(nm_lines option out)
  tool_output(text ${NM} -D ${option} --format=posix ${LIBRARY})
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

function(dynamic_symbols option out)
  nm_lines(${option} lines)
  set(names)
  foreach(line ${lines})
    if(line MATCHES "^([^ ]+) ")
      set(name ${CMAKE_MATCH_1})
      string(REGEX REPLACE "@.*" "" name ${name})
      list(APPEND names ${name})
    endif()
  endforeach()
  # Markers the linker itself may add.
  list(REMOVE_ITEM names _init _fini _edata _end __bss_start)
  # AddressSanitizer's one-definition markers for instrumented globals.
  list(FILTER names EXCLUDE REGEX "^__odr_asan[.]")
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Undefined symbols that are neither platform functions nor bound to a
# version of the C library or the compiler's runtime (GLIBC_*, GCC_*, or
# bionic's LIBC*). Weak ones are the start-up files' optional hooks. An
# instrumented build binds the C library's functions to its sanitizer's
# runtime, which carries no versions, so there only the platform functions
# are checked.
function(foreign_undefined platform out)
  nm_lines(--undefined-only lines)
  set(foreign)
  foreach(line ${lines})
    if(NOT line MATCHES "^([^ @]+)(@+[^ ]*)? ([A-Za-z])")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(version "${CMAKE_MATCH_2}")
    set(type ${CMAKE_MATCH_3})
    if(name IN_LIST platform OR type MATCHES "^[wv]$" OR version MATCHES "^@+(GLIBC|GCC|LIBC)")
      continue()
    endif()
    list(APPEND foreign "${name}${version}")
  endforeach()
  set(${out} ${foreign} PARENT_SCOPE)
endfunction()

read_names(${SYMBOLS} expected)
dynamic_symbols(--defined-only actual)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})

read_names(${PLATFORM} platform)
dynamic_symbols(--undefined-only undefined)
set(unresolved ${platform})
list(REMOVE_ITEM unresolved ${undefined})
set(platform_defined)
foreach(name ${platform})
  if(name IN_LIST actual)
    list(APPEND platform_defined ${name})
  endif()
endforeach()

set(foreign)
if(NOT SANITIZE)
  foreign_undefined("${platform}" foreign)
endif()

expect_none("exported symbols missing: " ${missing})
expect_none("symbols exported but not in the list: " ${extra})
expect_none("platform functions not referenced as undefined: " ${unresolved})
expect_none("platform functions defined in the library: " ${platform_defined})
expect_none("undefined symbols that neither the platform nor the C library provides: "
            ${foreign})
list(LENGTH expected count)
check_failed(failed)
if(NOT failed)
  message(STATUS "${count} exported symbols match the list")
endif()
