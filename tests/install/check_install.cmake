# Installs the build tree into WORK_DIR/prefix and proves it usable from
# outside: the expected files, every header in a strict C11 program, then a
# C and a C++ consumer configured, built
# and run through the CMake package, through pkg_check_modules, and (the C
# one) by a plain compiler call with pkg-config's flags.

set(check_name install_tree)
include(${CMAKE_CURRENT_LIST_DIR}/../support/check_script.cmake)

# Runs a command; fails the test with its output when it fails.
function(run what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("${what} failed (${status}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

# The files and the library's version links.
set(lib "${prefix}/${LIBDIR}")
foreach(name lumo_rtp_common lumo_platform_host)
  if(NOT EXISTS "${lib}/lib${name}.so.${VERSION}" OR IS_SYMLINK "${lib}/lib${name}.so.${VERSION}")
    fail("lib${name}.so.${VERSION} is not installed as a file")
  endif()
  file(READ_SYMLINK "${lib}/lib${name}.so.${SOVERSION}" target)
  if(NOT target STREQUAL "lib${name}.so.${VERSION}")
    fail("lib${name}.so.${SOVERSION} points to '${target}'")
  endif()
  file(READ_SYMLINK "${lib}/lib${name}.so" target)
  if(NOT target STREQUAL "lib${name}.so.${SOVERSION}")
    fail("lib${name}.so points to '${target}'")
  endif()
  if(NOT EXISTS "${lib}/pkgconfig/${name}.pc")
    fail("${name}.pc is not installed")
  endif()
endforeach()
foreach(file lumo_rtp_common-config.cmake lumo_rtp_common-config-version.cmake
             lumo_rtp_common-targets.cmake)
  if(NOT EXISTS "${lib}/cmake/lumo_rtp_common/${file}")
    fail("${file} is not installed")
  endif()
endforeach()
get_filename_component(source_include "${CMAKE_CURRENT_LIST_DIR}/../../include/lumo" ABSOLUTE)
file(GLOB public_headers RELATIVE "${source_include}" "${source_include}/*.h")
foreach(header ${public_headers})
  if(NOT EXISTS "${prefix}/${INCLUDEDIR}/lumo/${header}")
    fail("header lumo/${header} is not installed")
  endif()
endforeach()

# A strict C11 program that includes every installed header, with the one
# feature macro the headers' introduction asks for, compiles cleanly.
set(strict "${WORK_DIR}/strict_c11.c")
set(text "")
foreach(header ${public_headers})
  string(APPEND text "#include <lumo/${header}>\n")
endforeach()
file(WRITE "${strict}" "${text}int main(void) { return 0; }\n")
run("strict C11 consumer" "${C_COMPILER}" -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror
  -pedantic "-I${prefix}/${INCLUDEDIR}" -c "${strict}" -o "${WORK_DIR}/strict_c11.o")

# An instrumented library needs instrumented programs around it.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

# Both consumers print "ok"; the C one's log packet reaches the host layer,
# which reports it on standard error.
function(run_consumers dir what)
  run("${what}: consumer_c" "${dir}/consumer_c")
  expect_match("${run_output}" "consumer_c: ok" "${what}: consumer_c printed '${run_output}'")
  expect_match("${run_error}" "log packet 0x1234: 8 payload bytes"
               "${what}: consumer_c's log packet did not reach the host layer: '${run_error}'")
  run("${what}: consumer_cpp" "${dir}/consumer_cpp")
  expect_match("${run_output}" "consumer_cpp: ok" "${what}: consumer_cpp printed '${run_output}'")
endfunction()

set(pc_env "PKG_CONFIG_PATH=${lib}/pkgconfig")
foreach(route package pkg-config)
  set(dir "${WORK_DIR}/${route}")
  run("${route}: configure" "${CMAKE_COMMAND}" -E env "${pc_env}"
    "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${dir}" -G "${GENERATOR}"
      "-DCMAKE_BUILD_TYPE=Debug"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG}"
      "-DLUMO_ROUTE=${route}")
  run("${route}: build" "${CMAKE_COMMAND}" --build "${dir}")
  run_consumers("${dir}" "${route}")
endforeach()

# The plain command line a Makefile would use.
if(NOT PKG_CONFIG)
  fail("pkg-config is not installed")
endif()
run("pkg-config" "${CMAKE_COMMAND}" -E env "${pc_env}"
  "${PKG_CONFIG}" --cflags --libs lumo_rtp_common lumo_platform_host)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
separate_arguments(san_flags UNIX_COMMAND "${flags}")
set(dir "${WORK_DIR}/plain")
file(MAKE_DIRECTORY "${dir}")
run("plain: compile" "${C_COMPILER}" -std=c11 ${san_flags} "${CONSUMER_DIR}/consumer.c"
  ${pc_flags} -Wl,-rpath,${lib} -o "${dir}/consumer_c")
run("plain: consumer_c" "${dir}/consumer_c")
expect_match("${run_output}" "consumer_c: ok" "plain: consumer_c printed '${run_output}'")

message(STATUS "install_tree: installed to ${prefix}; package, pkg-config and plain consumers ran")
