# Runs loopback_voice_call with a fixed seed and checks that its summary adds
# up and that its capture holds every packet as sent; then checks that bad
# command lines end with a one-line error, the usage and exit status 2.

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "example_loopback_voice_call: ${text}")
endfunction()

# The number after a summary label such as "packets sent".
function(figure output label variable)
  if(NOT output MATCHES "\n  ${label} +([0-9]+(\\.[0-9]+)?)")
    fail("no '${label}' in the output:\n${output}")
  endif()
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(frames 100)
set(pcap "${WORK_DIR}/call.pcap")
file(REMOVE "${pcap}")
execute_process(
  COMMAND "${EXAMPLE}" --frames ${frames} --seed 7 --loss 0.1 --reorder 0.2 --pcap "${pcap}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 0)
  fail("the call exited with '${status}':\n${out}\n${err}")
endif()
if(NOT out MATCHES "\ncall ok\n")
  fail("no 'call ok':\n${out}")
endif()

figure("${out}" "packets sent" sent)
figure("${out}" "packets received" received)
figure("${out}" "reordered" reordered)
figure("${out}" "lost" lost)
figure("${out}" "duplicated" duplicated)
figure("${out}" "late" late)
figure("${out}" "malformed" malformed)
figure("${out}" "bit errors" bit_errors)
figure("${out}" "timer lateness p50" p50)
figure("${out}" "timer lateness p99" p99)
if(NOT out MATCHES "impairment: dropped ([0-9]+), held back ([0-9]+), duplicated ([0-9]+)")
  fail("no impairment line:\n${out}")
endif()
set(dropped ${CMAKE_MATCH_1})
set(held ${CMAKE_MATCH_2})
set(copies ${CMAKE_MATCH_3})

math(EXPR accounted "${received} + ${lost}")
if(NOT sent EQUAL frames OR NOT accounted EQUAL sent)
  fail("sent ${sent} of ${frames} frames, received ${received} + lost ${lost}")
endif()
if(NOT bit_errors EQUAL 0 OR NOT malformed EQUAL 0 OR NOT late EQUAL 0)
  fail("bit errors ${bit_errors}, malformed ${malformed}, late ${late}")
endif()
# The jitter buffer waits longer than the impairment holds a packet back, so
# the receiver sees exactly what the network did.
if(NOT lost EQUAL dropped OR NOT duplicated EQUAL copies)
  fail("lost ${lost} for ${dropped} dropped, duplicated ${duplicated} for ${copies} copies")
endif()
# With 10% loss and 20% reordering over 100 frames the seed gives some of each;
# a packet held back behind packets that were all lost arrives in order.
if(lost EQUAL 0 OR reordered EQUAL 0 OR reordered GREATER held)
  fail("lost ${lost}, reordered ${reordered} of ${held} held back")
endif()
if(p50 GREATER p99)
  fail("timer lateness p50 ${p50} ms above p99 ${p99} ms")
endif()
if(NOT out MATCHES "sender report:.* 50 packets, 1650 octets\n.*sender report:.* 100 packets, 3300 octets\n")
  fail("sender reports:\n${out}")
endif()
if(NOT out MATCHES "SSRC ([0-9A-F]+), first sequence number ([0-9]+), first timestamp ([0-9]+)")
  fail("no call line:\n${out}")
endif()
set(call_line "rtp ${frames} first-sequence ${CMAKE_MATCH_2} first-timestamp ${CMAKE_MATCH_3} ssrc ${CMAKE_MATCH_1} rtcp 3")
foreach(text "sprop-parameter-sets" "23 bytes, NAL type 7 \\(sequence parameter set: profile_idc 66, level_idc 31\\)"
             "4 bytes, NAL type 8" "mode-set = 0,1,2 \\(6.60, 8.85, 12.65 kbit/s\\)" "bandwidth-efficient")
  if(NOT out MATCHES "${text}")
    fail("the SDP part lacks '${text}':\n${out}")
  endif()
endforeach()

# The capture: every packet as sent, before the impairment.
execute_process(COMMAND "${READ_PCAP}" "${pcap}" ${frames}
  RESULT_VARIABLE status OUTPUT_VARIABLE pcap_out ERROR_VARIABLE pcap_err)
if(NOT status EQUAL 0)
  fail("read_pcap: ${pcap_out}${pcap_err}")
endif()
string(STRIP "${pcap_out}" pcap_out)
if(NOT pcap_out STREQUAL call_line)
  fail("the capture holds '${pcap_out}', the call printed '${call_line}'")
endif()

# Bad command lines: one line of error, then the usage, exit status 2.
foreach(arguments "--bogus" "--frames" "--frames;0" "--loss;1.5" "--seed;-3" "--reorder;x")
  execute_process(COMMAND "${EXAMPLE}" ${arguments}
    RESULT_VARIABLE status OUTPUT_VARIABLE bad_out ERROR_VARIABLE bad_err TIMEOUT 10)
  if(NOT status EQUAL 2)
    fail("'${arguments}' exited with '${status}', not 2")
  endif()
  if(NOT bad_err MATCHES "^loopback_voice_call: [^\n]+\nusage: loopback_voice_call ")
    fail("'${arguments}' printed '${bad_err}'")
  endif()
  if(NOT bad_out STREQUAL "")
    fail("'${arguments}' started a call: '${bad_out}'")
  endif()
endforeach()

message(STATUS "example_loopback_voice_call: ${sent} sent, ${received} received, ${lost} lost, "
               "${reordered} reordered, ${duplicated} duplicated, 0 bit errors; capture checked")
