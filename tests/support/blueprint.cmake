# Reads the modules of an Android.bp into CMake variables, for the checks
# that hold the Blueprint build to the CMake one. It takes what our
# Android.bp uses: modules of properties whose values are strings, true or
# false, lists of strings and maps of more properties; comments anywhere.
# Anything else (variables, '+', numbers) fails the check with its token,
# and so does a string that holds ';', '[' or ']', which CMake lists cannot
# carry.
#
# blueprint_read(<file> <prefix>) sets, in the caller's scope:
#   <prefix>_modules                 the modules' names, in order
#   <prefix>.<name>.type             the module's type, e.g. cc_library_shared
#   <prefix>.<name>.<path>           each property by its dotted path, e.g.
#                                    arch.arm.srcs; a list is a CMake list
#   <prefix>.<name>.properties       the dotted paths that were set
# The including script sets check_name and includes check_script.cmake.

function(blueprint_read file prefix)
  file(READ "${file}" text)
  # ';' would split a CMake list element and '[' and ']' would group them:
  # each becomes a control character first.
  string(ASCII 1 semicolon)
  string(ASCII 2 open_list)
  string(ASCII 3 close_list)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open_list}" text "${text}")
  string(REPLACE "]" "${close_list}" text "${text}")
  string(REGEX MATCHALL
    "\"[^\"]*\"|//[^\n]*|/[*]([^*]|[*]+[^*/])*[*]+/|[A-Za-z_][A-Za-z0-9_]*|[^ \t\r\n]"
    tokens "${text}")

  set(modules)
  set(state top)
  set(path)
  set(properties)
  foreach(token IN LISTS tokens)
    if(token MATCHES "^/[/*]")
      continue()
    endif()
    if(token MATCHES "^\"(.*)\"$")
      set(string "${CMAKE_MATCH_1}")
      set(kind string)
      if(string MATCHES "[${semicolon}${open_list}${close_list}]")
        fail("${file}: a string with ';', '[' or ']' is more than the reader takes: ${token}")
        return()
      endif()
    elseif(token MATCHES "^[A-Za-z_]")
      set(kind word)
    elseif(token STREQUAL open_list)
      set(kind "[")
    elseif(token STREQUAL close_list)
      set(kind "]")
    else()
      set(kind "${token}")
    endif()

    if(state STREQUAL "top" AND kind STREQUAL "word")
      set(type "${token}")
      set(state open)
    elseif(state STREQUAL "open" AND kind STREQUAL "{")
      set(state key)
    elseif(state STREQUAL "key" AND kind STREQUAL ",")
      # the comma after a value
    elseif(state STREQUAL "key" AND kind STREQUAL "}")
      if(path)
        list(POP_BACK path)
        continue()
      endif()
      # The module is complete: file its properties under its name.
      if(NOT "name" IN_LIST properties)
        fail("${file}: a ${type} module has no name")
        return()
      endif()
      set(name "${value.name}")
      list(APPEND modules "${name}")
      set(${prefix}.${name}.type "${type}" PARENT_SCOPE)
      set(${prefix}.${name}.properties "${properties}" PARENT_SCOPE)
      foreach(property IN LISTS properties)
        set(${prefix}.${name}.${property} "${value.${property}}" PARENT_SCOPE)
        unset(value.${property})
      endforeach()
      set(properties)
      set(state top)
    elseif(state STREQUAL "key" AND (kind STREQUAL "word" OR kind STREQUAL "string"))
      if(kind STREQUAL "string")
        set(key "${string}")
      else()
        set(key "${token}")
      endif()
      set(state colon)
    elseif(state STREQUAL "colon" AND kind STREQUAL ":")
      set(state value)
    elseif(state STREQUAL "value" AND kind STREQUAL "{")
      list(APPEND path "${key}")
      set(state key)
    elseif(state STREQUAL "value" AND kind STREQUAL "[")
      set(items)
      set(state list)
    elseif(state STREQUAL "value" AND (kind STREQUAL "string" OR token MATCHES "^(true|false)$"))
      string(JOIN "." property ${path} "${key}")
      list(APPEND properties "${property}")
      if(kind STREQUAL "string")
        set(value.${property} "${string}")
      else()
        set(value.${property} "${token}")
      endif()
      set(state key)
    elseif(state STREQUAL "list" AND kind STREQUAL "string")
      list(APPEND items "${string}")
    elseif(state STREQUAL "list" AND kind STREQUAL ",")
      # between items, or after the last
    elseif(state STREQUAL "list" AND kind STREQUAL "]")
      string(JOIN "." property ${path} "${key}")
      list(APPEND properties "${property}")
      set(value.${property} "${items}")
      set(state key)
    else()
      fail("${file}: '${token}' is more than the reader takes (while reading a ${state})")
      return()
    endif()
  endforeach()
  if(NOT state STREQUAL "top")
    fail("${file}: the file ends inside a module")
    return()
  endif()
  set(${prefix}_modules "${modules}" PARENT_SCOPE)
endfunction()
