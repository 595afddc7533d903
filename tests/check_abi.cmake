cmake_minimum_required(VERSION 3.25)
# Writes the shared object's binary interface with abidw, from its debug info
# and restricted to the public headers, and compares it with the checked-in
# baseline with abidiff, XML against XML. Any change fails, a compatible
# addition too, so that every change to the interface is seen in review.
# With -DUPDATE=ON it rewrites the baseline instead (scripts/update-abi.sh).
#
#   -DLIBRARY=<shared object> -DHEADERS=<include/lumo> -DBASELINE=<abi file>
#   -DOUTPUT=<where the built product's XML goes> [-DUPDATE=ON]

find_program(ABIDW abidw)
find_program(ABIDIFF abidiff)
if(NOT ABIDW OR NOT ABIDIFF)
  # The test's SKIP_REGULAR_EXPRESSION matches this line.
  message(STATUS "abidw is not installed (Debian: abigail-tools): the ABI baseline is not compared")
  return()
endif()

# The XML names no checkout path, no build directory and no machine, so that
# it is byte-identical wherever it is written: locations carry file names
# only, and type ids are hashes of the types instead of sequence numbers.
# Private types stay in: a public record's layout is what is guarded.
if(UPDATE)
  set(written ${BASELINE})
else()
  set(written ${OUTPUT})
endif()
execute_process(
  COMMAND ${ABIDW} --headers-dir ${HEADERS} --exported-interfaces-only
    --no-corpus-path --no-comp-dir-path --short-locs --type-id-style hash
    --out-file ${written} ${LIBRARY}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "abidw failed (${rc}) on ${LIBRARY}")
endif()
if(UPDATE)
  message(STATUS "wrote ${BASELINE}")
  return()
endif()

# abidiff's exit status is a bit field: 1 an error, 2 a usage error, 4 a
# change, 8 an incompatible change. --harmless also counts the changes that
# it deems harmless by default, such as a typedef renamed or an enumerator added.
execute_process(
  COMMAND ${ABIDIFF} --harmless ${BASELINE} ${OUTPUT}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
if(rc EQUAL 0)
  # abidiff ignores where a declaration is and what its parameters are
  # called: a comment that moves lines, or a renamed parameter, leaves the
  # interface as it was and only makes the baseline's text stale.
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BASELINE} ${OUTPUT}
                  RESULT_VARIABLE differs)
  if(differs)
    message(STATUS "the interface matches ${BASELINE}; only locations or parameter names "
                   "differ (scripts/update-abi.sh refreshes them)")
  else()
    message(STATUS "the interface matches ${BASELINE}")
  endif()
  return()
endif()
# The leaf report names each changed type once, with the functions and
# variables it reaches; it leaves out the harmless changes, which only the
# full report then shows.
execute_process(
  COMMAND ${ABIDIFF} --leaf-changes-only --impacted-interfaces ${BASELINE} ${OUTPUT}
  OUTPUT_VARIABLE leaf_report ERROR_VARIABLE leaf_report RESULT_VARIABLE leaf_rc)
if(leaf_rc EQUAL 0)
  message("${report}")
else()
  message("${leaf_report}")
endif()
math(EXPR error "${rc} & 3")
math(EXPR incompatible "${rc} & 8")
if(error)
  message(FATAL_ERROR "abidiff failed (${rc}) comparing ${BASELINE} with ${OUTPUT}")
elseif(incompatible)
  message(FATAL_ERROR "the interface changed incompatibly (abidiff ${rc}): a new SONAME is "
                      "needed; see the README's ABI policy")
else()
  message(FATAL_ERROR "the interface changed (abidiff ${rc}): review the report above; if the "
                      "change is meant, run scripts/update-abi.sh and commit the baselines")
endif()
