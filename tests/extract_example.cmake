# Writes the example of a public header to a C file of its own, so that the
# build compiles it: the lines of the header's top comment between " * @code"
# and " * @endcode", with the comment's " * " taken off. A #line directive
# makes every error point at the header's own line.
#
#   cmake -DHEADER=include/lumo/queue.h -DOUTPUT=example_queue.c -P extract_example.cmake
#
# A header with no example, or with more than one, is an error: each family's
# manual carries exactly one. The text is cut as one string, never as a list,
# so that the code's semicolons and brackets stay as they are.

file(READ ${HEADER} text)
set(begin_marker "\n * @code\n")
set(end_marker "\n * @endcode\n")
string(FIND "${text}" "${begin_marker}" begin)
string(FIND "${text}" "${begin_marker}" last_begin REVERSE)
string(FIND "${text}" "${end_marker}" end)
string(FIND "${text}" "${end_marker}" last_end REVERSE)
if(begin EQUAL -1 OR NOT begin EQUAL last_begin OR end EQUAL -1 OR NOT end EQUAL last_end
   OR end LESS begin)
  message(FATAL_ERROR "${HEADER}: expected one example between \" * @code\" and \" * @endcode\"")
endif()

string(LENGTH "${begin_marker}" marker_length)
math(EXPR code_begin "${begin} + ${marker_length}")
math(EXPR code_length "${end} + 1 - ${code_begin}")
string(SUBSTRING "${text}" ${code_begin} ${code_length} code)
string(SUBSTRING "${text}" 0 ${code_begin} before)
string(REGEX MATCHALL "\n" newlines "${before}")
list(LENGTH newlines lines_before)
math(EXPR first_line "${lines_before} + 1")

string(REGEX REPLACE "\n \\* ?" "\n" code "\n${code}")
file(WRITE ${OUTPUT} "#line ${first_line} \"${HEADER}\"${code}")
