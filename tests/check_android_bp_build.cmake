cmake_minimum_required(VERSION 3.25)
# Builds the product from Android.bp alone, as a platform tree would, with
# Debian's mini-soong: it turns the file into a Makefile, which make runs in
# WORK_DIR against Debian's build of Android's liblog. The product must then
# export exactly abi/exported-symbols.txt (check_exports.cmake), need
# liblog, and carry the suites that test it through the C interface alone.
#
# mini-soong reads no cpp_std and drops -Werror from cflags; both are
# handed to make from Android.bp itself, so that the build is the file's.
# The source tree is only read: WORK_DIR holds links to the folders that
# Android.bp names, the Makefile and the product.
#
# SOURCE_DIR, BLUEPRINT, WORK_DIR, MINI_SOONG, MAKE, CC (the compiler for
# make), LIBLOG_DIR (where Debian's liblog.so lies), VERSION (the CMake
# product's, for its SONAME), NM, READELF, SYMBOLS, PLATFORM, EXPORTS (the
# path of check_exports.cmake) and SUITES (the suites' executables).

set(check_name android_bp_build)
set(check_every_fault ON)
include(${CMAKE_CURRENT_LIST_DIR}/support/check_script.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/support/blueprint.cmake)

set(module liblumo_rtp_common)

# Runs a command in dir; a failure ends the check with its output.
function(run what dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${check_name}: ${what} failed (${status}):\n${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

blueprint_read("${BLUEPRINT}" bp)
check_failed(failed)
if(failed)
  return()
endif()
set(bp bp.${module})

# The build folder mirrors the checkout's top folders that Android.bp names.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(CREATE_LINK "${BLUEPRINT}" "${WORK_DIR}/Android.bp" SYMBOLIC)
set(top_folders)
foreach(property IN LISTS ${bp}.properties)
  if(property MATCHES "(^|[.])(srcs|local_include_dirs|export_include_dirs)$")
    foreach(path IN LISTS ${bp}.${property})
      string(REGEX REPLACE "/.*" "" top "${path}")
      list(APPEND top_folders "${top}")
    endforeach()
  endif()
endforeach()
list(REMOVE_DUPLICATES top_folders)
foreach(top IN LISTS top_folders)
  file(CREATE_LINK "${SOURCE_DIR}/${top}" "${WORK_DIR}/${top}" SYMBOLIC)
endforeach()

run("mini-soong" "${WORK_DIR}" "${MINI_SOONG}" Android.bp Makefile)
set(cxxflags "-std=${${bp}.cpp_std}")
if("-Werror" IN_LIST ${bp}.cflags)
  string(APPEND cxxflags " -Werror")
endif()
run("make" "${WORK_DIR}" "${MAKE}" "CC=${CC}" "CXXFLAGS=${cxxflags}"
  "${module}_soversion=${VERSION}")
if(run_error MATCHES "warning:")
  fail("the build from Android.bp warns:\n${run_error}")
endif()
set(library "${WORK_DIR}/${module}.so.${VERSION}")
if(NOT EXISTS "${library}")
  message(FATAL_ERROR "${check_name}: make built no ${module}.so.${VERSION}")
endif()

# Its exports and undefined symbols, as the exported_symbols test has them.
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DNM=${NM}" "-DLIBRARY=${library}" "-DSYMBOLS=${SYMBOLS}"
    "-DPLATFORM=${PLATFORM}" -P "${EXPORTS}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("the product built from Android.bp fails the exported-names check:\n${out}${err}")
endif()

# It needs Debian's liblog, and has the CMake product's SONAME, so that the
# suites built against that one load this one instead.
tool_output(dynamic "${READELF}" -d "${library}")
expect_match("${dynamic}" "\\(NEEDED\\)[^\n]*\\[liblog[.]so" "the product does not need liblog")
expect_match("${dynamic}" "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" "the product has no SONAME" soname)

# Each suite loads the product from WORK_DIR (the loader says so) and passes.
set(path "LD_LIBRARY_PATH=${WORK_DIR}:${LIBLOG_DIR}")
set(passed 0)
foreach(suite IN LISTS SUITES)
  get_filename_component(name "${suite}" NAME)
  run("loading ${name}" "${WORK_DIR}" "${CMAKE_COMMAND}" -E env "${path}"
    LD_TRACE_LOADED_OBJECTS=1 "${suite}")
  string(REPLACE "." "[.]" soname_regex "${soname}")
  if(NOT run_output MATCHES "${soname_regex} => ([^ ]+)")
    fail("${name} does not load ${soname}")
    continue()
  endif()
  set(loaded "${CMAKE_MATCH_1}")
  if(NOT loaded STREQUAL "${WORK_DIR}/${soname}")
    fail("${name} loads ${loaded}, not the product built from Android.bp")
    continue()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${path}" "${suite}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\] ([0-9]+) test")
    fail("${name} fails against the product built from Android.bp:\n${out}\n${err}")
    continue()
  endif()
  math(EXPR passed "${passed} + ${CMAKE_MATCH_1}")
endforeach()

check_failed(failed)
if(NOT failed)
  list(LENGTH SUITES count)
  message(STATUS "${module} built by mini-soong from Android.bp: its exports match the list, "
                 "it needs liblog, and ${count} suites pass against it (${passed} cases)")
endif()
