cmake_minimum_required(VERSION 3.25)
# Android.bp parses and is laid out as Blueprint's own formatter lays it
# out: `bpfmt -d` prints nothing. BPFMT is the tool, BLUEPRINT the file.

set(check_name android_bp_format)
include(${CMAKE_CURRENT_LIST_DIR}/support/check_script.cmake)

execute_process(COMMAND "${BPFMT}" -d "${BLUEPRINT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("bpfmt cannot read ${BLUEPRINT} (${status}):\n${out}${err}")
endif()
if(NOT out STREQUAL "" OR NOT err STREQUAL "")
  fail("Android.bp is not as bpfmt formats it (bpfmt -w Android.bp rewrites it):\n${out}${err}")
endif()
message(STATUS "Android.bp is as bpfmt formats it")
