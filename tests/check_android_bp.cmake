cmake_minimum_required(VERSION 3.25)
# Holds Android.bp to the CMake build, so that the two cannot drift: for
# each processor Soong builds for, the project is configured as for that
# processor (its product alone, with the presets' warnings as errors), and
# the module's sources there must be the CMake product's, its flags the
# same, and its include directories and link options the CMake ones.
#
# SOURCE_DIR the checkout, BLUEPRINT its Android.bp, WORK_DIR a scratch
# folder of the build tree, DUMP tests/android_bp_dump.cmake, GENERATOR,
# C_COMPILER and CXX_COMPILER those of the build.

set(check_name android_bp_matches_cmake)
set(check_every_fault ON)
include(${CMAKE_CURRENT_LIST_DIR}/support/check_script.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/support/blueprint.cmake)

set(module liblumo_rtp_common)

# Soong's processors, each with the CMAKE_SYSTEM_PROCESSOR that Android's
# own CMake toolchain gives it and whether its compiler targets NEON, as
# Android builds it (32-bit ARM as armv7-a with NEON, and every arm64).
set(cpus
  "arm armv7-a ON"
  "arm64 aarch64 ON"
  "x86 i686 OFF"
  "x86_64 x86_64 OFF")

blueprint_read("${BLUEPRINT}" bp)
check_failed(failed)
if(failed)
  return()
endif()
if(NOT module IN_LIST bp_modules)
  fail("Android.bp has no module ${module}")
  return()
endif()
set(bp bp.${module})
if(NOT ${bp}.type STREQUAL "cc_library_shared")
  fail("${module} is a ${${bp}.type}, not a cc_library_shared")
endif()
if(NOT ${bp}.vendor_available STREQUAL "true")
  fail("${module} is not vendor_available")
endif()

# The module's properties for one processor: the common ones, then its
# arch rows, as Soong appends them.
set(known_arch_properties srcs cflags cppflags ldflags)
function(bp_for_cpu cpu property out)
  set(${out} ${${bp}.${property}} ${${bp}.arch.${cpu}.${property}} PARENT_SCOPE)
endfunction()

set(cpu_names)
foreach(cpu IN LISTS cpus)
  string(REPLACE " " ";" cpu "${cpu}")
  list(GET cpu 0 name)
  list(APPEND cpu_names ${name})
endforeach()
foreach(property IN LISTS ${bp}.properties)
  if(property MATCHES "^arch[.]([^.]+)[.](.+)$")
    if(NOT CMAKE_MATCH_1 IN_LIST cpu_names)
      fail("Android.bp has arch rows for ${CMAKE_MATCH_1}, a processor this check does not "
           "configure CMake for")
    elseif(NOT CMAKE_MATCH_2 IN_LIST known_arch_properties)
      fail("Android.bp sets ${property}, which this check does not compare")
    endif()
  endif()
endforeach()

# Paths relative to the checkout, as Android.bp writes them.
function(relative_paths paths out)
  set(relative)
  foreach(path IN LISTS paths)
    file(RELATIVE_PATH path "${SOURCE_DIR}" "${path}")
    list(APPEND relative "${path}")
  endforeach()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# Fails unless the two lists hold the same items, in any order.
function(expect_same_set what cmake_items bp_items)
  set(cmake_only ${cmake_items})
  set(bp_only ${bp_items})
  if(bp_items)
    list(REMOVE_ITEM cmake_only ${bp_items})
  endif()
  if(cmake_items)
    list(REMOVE_ITEM bp_only ${cmake_items})
  endif()
  expect_none("${what}: in CMake only: " ${cmake_only})
  expect_none("${what}: in Android.bp only: " ${bp_only})
  list(LENGTH cmake_items cmake_count)
  list(LENGTH bp_items bp_count)
  if(NOT cmake_only AND NOT bp_only AND NOT cmake_count EQUAL bp_count)
    fail("${what}: Android.bp lists one twice: ${bp_items}")
  endif()
endfunction()

# Fails unless the two lists are equal, order included: flags can depend on
# their order (-Wconversion before -Wno-sign-conversion).
function(expect_same_list what cmake_items bp_items)
  if(NOT "${cmake_items}" STREQUAL "${bp_items}")
    string(REPLACE ";" " " cmake_text "${cmake_items}")
    string(REPLACE ";" " " bp_text "${bp_items}")
    fail("${what} differ:\n  CMake:      ${cmake_text}\n  Android.bp: ${bp_text}")
  endif()
endfunction()

# A target's compile options: those of every language, and those only for
# C++ ($<$<COMPILE_LANGUAGE:CXX>:...>). Any other generator expression is
# one this check would have to learn.
function(split_options options common_out cxx_out)
  set(common)
  set(cxx)
  set(in_cxx OFF)
  foreach(option IN LISTS options)
    if(option MATCHES "^[$]<[$]<COMPILE_LANGUAGE:CXX>:(.*)$")
      set(option "${CMAKE_MATCH_1}")
      set(in_cxx ON)
    elseif(option MATCHES "[$]<")
      fail("the product's compile option ${option} is an expression this check does not read")
      continue()
    endif()
    if(in_cxx)
      if(option MATCHES "^(.*)>$")
        set(option "${CMAKE_MATCH_1}")
        set(in_cxx OFF)
      endif()
      list(APPEND cxx "${option}")
    else()
      list(APPEND common "${option}")
    endif()
  endforeach()
  set(${common_out} "${common}" PARENT_SCOPE)
  set(${cxx_out} "${cxx}" PARENT_SCOPE)
endfunction()

# Include directories: the build tree's paths of $<BUILD_INTERFACE:...>
# and the plain ones, relative to the checkout.
function(build_include_dirs dirs out)
  set(paths)
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^[$]<BUILD_INTERFACE:(.*)>$")
      list(APPEND paths "${CMAKE_MATCH_1}")
    elseif(NOT dir MATCHES "^[$]<INSTALL_INTERFACE:")
      list(APPEND paths "${dir}")
    endif()
  endforeach()
  relative_paths("${paths}" relative)
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# Compares one processor's configure with the module's rows for it.
function(compare_cpu cpu)
  relative_paths("${product_sources}" cmake_sources)
  list(FILTER cmake_sources INCLUDE REGEX "[.](c|cc|cpp|cxx|S|s)$")
  bp_for_cpu(${cpu} srcs bp_sources)
  expect_same_set("${cpu}: sources" "${cmake_sources}" "${bp_sources}")

  bp_for_cpu(${cpu} cflags bp_cflags)
  bp_for_cpu(${cpu} cppflags bp_cppflags)
  build_include_dirs("${product_INTERFACE_INCLUDE_DIRECTORIES}" exported)
  expect_same_list("${cpu}: exported include directories" "${exported}"
                   "${${bp}.export_include_dirs}")
  foreach(target IN LISTS product_compiling)
    split_options("${${target}_COMPILE_OPTIONS}" cflags cppflags)
    if(${target}_CXX_VISIBILITY_PRESET)
      list(APPEND cppflags "-fvisibility=${${target}_CXX_VISIBILITY_PRESET}")
    endif()
    if(${target}_VISIBILITY_INLINES_HIDDEN)
      list(APPEND cppflags -fvisibility-inlines-hidden)
    endif()
    expect_same_list("${cpu}: the flags of every language (cflags)" "${cflags}" "${bp_cflags}")
    expect_same_list("${cpu}: the C++ flags (cppflags)" "${cppflags}" "${bp_cppflags}")

    if(${target}_CXX_EXTENSIONS)
      set(std "gnu++${${target}_CXX_STANDARD}")
    else()
      set(std "c++${${target}_CXX_STANDARD}")
    endif()
    if(NOT ${bp}.cpp_std STREQUAL std)
      fail("${cpu}: cpp_std is '${${bp}.cpp_std}', CMake compiles with ${std}")
    endif()

    build_include_dirs("${${target}_INCLUDE_DIRECTORIES}" private)
    list(REMOVE_ITEM private ${exported})
    expect_same_list("${cpu}: the private include directories (local_include_dirs)"
                     "${private}" "${${bp}.local_include_dirs}")
  endforeach()

  # LINKER:-z,undefs is Soong's allow_undefined_symbols; the rest are ldflags.
  set(ldflags)
  set(undefs false)
  foreach(option IN LISTS product_LINK_OPTIONS)
    if(option STREQUAL "LINKER:-z,undefs")
      set(undefs true)
    elseif(option MATCHES "^LINKER:(.*)$")
      list(APPEND ldflags "-Wl,${CMAKE_MATCH_1}")
    elseif(option MATCHES "[$]<")
      fail("the product's link option ${option} is an expression this check does not read")
    else()
      list(APPEND ldflags "${option}")
    endif()
  endforeach()
  bp_for_cpu(${cpu} ldflags bp_ldflags)
  expect_same_list("${cpu}: the link flags (ldflags)" "${ldflags}" "${bp_ldflags}")
  set(bp_undefs "${${bp}.allow_undefined_symbols}")
  if(NOT bp_undefs)
    set(bp_undefs false)
  endif()
  if(undefs AND NOT bp_undefs)
    fail("${cpu}: allow_undefined_symbols is not true, while CMake leaves the platform "
         "functions undefined in the product (-z undefs)")
  elseif(NOT undefs AND bp_undefs)
    fail("${cpu}: allow_undefined_symbols is true, while CMake links the product with nothing "
         "left undefined")
  endif()
endfunction()

foreach(cpu IN LISTS cpus)
  string(REPLACE " " ";" cpu "${cpu}")
  list(GET cpu 0 name)
  list(GET cpu 1 processor)
  list(GET cpu 2 neon)
  set(dir "${WORK_DIR}/${name}")
  set(dump "${WORK_DIR}/${name}.cmake")
  file(REMOVE "${dump}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --fresh -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
      -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=${processor} -DLUMO_HAVE_NEON=${neon}
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_WERROR=ON -DLUMO_SANITIZE=
      -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_EXAMPLES=OFF -DLUMO_BUILD_BENCH=OFF
      -DLUMO_BUILD_FUZZ=OFF "-DCMAKE_PROJECT_INCLUDE=${DUMP}" "-DLUMO_DUMP_FILE=${dump}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT EXISTS "${dump}")
    fail("configuring for ${name} (${processor}) failed:\n${out}\n${err}")
    continue()
  endif()
  include("${dump}")
  compare_cpu(${name})
endforeach()

check_failed(failed)
if(NOT failed)
  string(JOIN ", " names ${cpu_names})
  message(STATUS "Android.bp builds what CMake builds, for each of ${names}")
endif()
