# Runs the voice call with a fixed seed and an impaired network and checks
# that its summary adds up - every frame sent arrived, was dropped or came
# late; every tick of the playout clock is one frame of the WAV - and that
# its captures hold what was sent and what arrived; then runs it over a
# clean network and checks that the WAV played is a direct decode of the
# encoder's output; then checks that bad command lines end with a one-line
# error, the usage and exit status 2.

set(check_name example_voice_call)
include(${CMAKE_CURRENT_LIST_DIR}/../support/check_script.cmake)

# The first number after a summary label such as "frames sent".
function(figure output label variable)
  expect_match("${output}" "\n  ${label} +([0-9]+(\\.[0-9]+)?)"
               "no '${label}' in the output:\n${output}" number)
  set(${variable} "${number}" PARENT_SCOPE)
endfunction()

# Each run keeps its video files apart (later options win), as the checks
# run side by side in one folder.
function(run_call output)
  execute_process(COMMAND "${EXAMPLE}" --video-output "${WORK_DIR}/${output}.y4m"
    --video-h264 "${WORK_DIR}/${output}.264" ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\ncall ok\n")
    fail("'${ARGN}' exited with '${status}':\n${out}\n${err}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(frames 100)
set(sent_pcap "${WORK_DIR}/call.pcap")
set(received_pcap "${WORK_DIR}/call-received.pcap")
file(REMOVE "${sent_pcap}" "${received_pcap}")
set(impaired_wav "${WORK_DIR}/impaired.wav")
run_call(out --frames ${frames} --seed 7 --loss 0.1 --reorder 0.2 --duplicate 0.05
  --rtcp-interval 0.5 --pcap "${sent_pcap}" --pcap-received "${received_pcap}"
  --output "${impaired_wav}")

figure("${out}" "frames sent" sent)
figure("${out}" "frames received" received)
figure("${out}" "frames lost" lost)
figure("${out}" "frames late" late)
figure("${out}" "frames duplicated" duplicated)
figure("${out}" "packets malformed" malformed)
figure("${out}" "jitter" jitter)
figure("${out}" "round trip" rtt)
expect_match("${out}" "frames concealed +[0-9]+ \\(([0-9]+) missing at their time"
             "no concealed line:\n${out}" missing)
expect_match("${out}" "playout clock +([0-9]+) ticks of 20 ms: ([0-9]+) frames played"
             "no playout clock line:\n${out}" ticks played_frames)
expect_match("${out}" "adaptations +[0-9]+ \\(([0-9]+) frames stretched, ([0-9]+) dropped"
             "no adaptations line:\n${out}" stretched shrunk)
expect_match("${out}" "impairment +dropped ([0-9]+), held back ([0-9]+), duplicated ([0-9]+)"
             "no impairment line:\n${out}" dropped held copies)
expect_match("${out}" "bit-identical +([0-9]+) of ([0-9]+) frames"
             "no bit-identical line:\n${out}" identical played)

# Every frame sent arrived (in time or late) or was dropped on the way.
math(EXPR accounted "${received} + ${dropped}")
if(NOT sent EQUAL frames OR NOT accounted EQUAL sent)
  fail("sent ${sent} of ${frames} frames; received ${received}, dropped ${dropped}")
endif()
# A frame missing at its time was dropped or came late; only a packet held
# back can come late; every copy is seen as one.
math(EXPR missed "${dropped} + ${late}")
if(NOT missing EQUAL missed OR late GREATER held OR NOT duplicated EQUAL copies)
  fail("${missing} frames missing at their time for ${dropped} dropped and ${late} late "
       "(${held} held back); duplicated ${duplicated} for ${copies} copies")
endif()
if(lost EQUAL 0 OR held EQUAL 0 OR NOT malformed EQUAL 0)
  fail("lost ${lost}, held back ${held}, malformed ${malformed}")
endif()
if(NOT identical EQUAL played OR NOT played EQUAL played_frames)
  fail("${identical} of ${played} frames played equal the encoder's, ${played_frames} played")
endif()
# The WAV is what the clock played: one frame a tick, and every tick is a
# frame played, missing, stretched or of comfort noise.
file(SIZE "${impaired_wav}" wav_bytes)
math(EXPR wav_frames "(${wav_bytes} - 44) / 640")
figure("${out}" "playout clock +[0-9]+ ticks of 20 ms: [0-9]+ frames played," comfort)
math(EXPR ticked "${played_frames} + ${missing} + ${stretched} + ${comfort}")
if(NOT wav_frames EQUAL ticks OR NOT ticked EQUAL ticks)
  fail("${wav_frames} frames of WAV for ${ticks} ticks: ${played_frames} played, ${missing} "
       "missing, ${stretched} stretched, ${comfort} comfort noise")
endif()
foreach(text "mode-set = 2 \\(12.65 kbit/s\\)" "bandwidth-efficient" "a=rtpmap:96 AMR-WB/16000/1"
             "sender report from sender[.0-9]+@127.0.0.1: NTP [0-9A-F]+\\.[0-9A-F]+ .* [0-9]+ packets, [0-9]+ octets"
             "receiver report from receiver[.0-9]+@127.0.0.1: lost .* round trip [0-9.]+ ms")
  expect_match("${out}" "${text}" "the output lacks '${text}':\n${out}")
endforeach()
expect_match("${out}" "m=audio ([0-9]+) RTP/AVP 96" "no m= line:\n${out}" port)
expect_match("${out}" "SSRC ([0-9A-F]+), first sequence number ([0-9]+)" "no call line:\n${out}"
             ssrc first)
expect_match("${out}" "m=video ([0-9]+) RTP/AVP 97" "no m=video line:\n${out}" video_port)
expect_match("${out}" "\n +packets +([0-9]+) sent \\(" "no video packet line:\n${out}" video_sent)

# The captures: every packet as sent, in order, with the marker on the
# first, and a BYE from each side; then what arrived after the impairment.
# The video's packets go into the same captures, every one as sent.
function(read_capture file expected)
  execute_process(COMMAND "${READ_PCAP}" "${file}" ${port} ${ARGN} video ${video_port}
    RESULT_VARIABLE status OUTPUT_VARIABLE pcap_out ERROR_VARIABLE pcap_err)
  string(STRIP "${pcap_out}" pcap_out)
  if(NOT status EQUAL 0 OR NOT pcap_out MATCHES "^${expected}$")
    fail("read_pcap ${file}: '${pcap_out}${pcap_err}', expected '${expected}'")
  endif()
endfunction()
math(EXPR arrived "${sent} - ${dropped} + ${copies}")
read_capture("${sent_pcap}" "rtp ${sent} marked 1 first-sequence ${first} ssrc ${ssrc} sr [2-9] rr [0-9]+ bye 2 video-rtp ${video_sent} video-rtcp [1-9][0-9]*" in-order)
read_capture("${received_pcap}" "rtp ${arrived} marked [01] first-sequence [0-9]+ ssrc ${ssrc} sr [2-9] rr [0-9]+ bye 2 video-rtp [1-9][0-9]* video-rtcp [1-9][0-9]*")

# A clean network: the WAV played is the encoder's output decoded directly.
# Copies of packets cost nothing; packets held back would come late on a
# clock, so this network keeps the order.
run_call(clean --frames ${frames} --loss 0 --reorder 0 --duplicate 0.1
  --output "${WORK_DIR}/clean.wav")
math(EXPR samples "${frames} * 320")
if(NOT clean MATCHES "bit-identical +${frames} of ${frames} frames"
   OR NOT clean MATCHES "direct decode +identical to the WAV played \\(${samples} samples\\)")
  fail("the clean call is not lossless:\n${clean}")
endif()

# The video beside the voice, on a clean network, the whole clip, reports
# often enough for the lip sync to hold from the first half second: every
# picture sent is decoded, each bit-identical to a direct decode of the
# encoder's .264; the pictures shown are within 20 ms of the audio played on
# the mean and at least 30 dB from the source on the mean; the YUV4MPEG2
# holds every one shown.
set(video_y4m "${WORK_DIR}/video.y4m")
set(video_264 "${WORK_DIR}/video.264")
file(REMOVE "${video_y4m}" "${video_264}")
run_call(video --loss 0 --reorder 0 --duplicate 0 --rtcp-interval 0.5
  --output "${WORK_DIR}/video.wav" --video-output "${video_y4m}" --video-h264 "${video_264}")
expect_match("${video}" "
  video 320x240, from sprop-parameter-sets
"
             "no picture size from the SDP:
${video}")
expect_match("${video}" "
    pictures +([0-9]+) sent, ([0-9]+) received whole, ([0-9]+) decoded, ([0-9]+) shown, ([0-9]+) frozen"
             "no pictures line:
${video}" v_sent v_whole v_decoded v_shown v_frozen)
expect_match("${video}" "
    direct decode +([0-9]+) of ([0-9]+) pictures decoded equal the direct decode of the encoder's stream \\(([0-9]+) pictures\\)"
             "no video direct decode line:
${video}" v_identical v_compared v_direct)
expect_match("${video}" "
    A/V offset +([-+][0-9.]+) ms mean, ([-+][0-9.]+) ms largest, over ([0-9]+) pictures"
             "no A/V offset line:
${video}" av_mean av_max av_count)
expect_match("${video}" "
    PSNR +([0-9.]+) dB mean, ([0-9.]+) dB lowest"
             "no PSNR line:
${video}" psnr_mean psnr_low)
if(v_sent LESS 30 OR NOT v_whole EQUAL v_sent OR NOT v_decoded EQUAL v_sent
   OR NOT v_identical EQUAL v_decoded OR NOT v_compared EQUAL v_decoded
   OR NOT v_direct EQUAL v_sent)
  fail("clean video: ${v_sent} sent, ${v_whole} whole, ${v_decoded} decoded, ${v_identical} of "
       "${v_compared} identical to the ${v_direct} of the direct decode:\n${video}")
endif()
string(REPLACE "+" "" av_mean "${av_mean}")
string(REPLACE "+" "" av_max "${av_max}")
# The mean offset is the lip sync's; the largest is one picture's, which a
# sanitized build may finish a picture late (the picture is then shown late,
# honestly counted, and the one before it shown again, frozen), so it is
# bounded by the grace of two pictures. Every picture shown on time is its
# source's, at 30 dB or more.
if(v_frozen EQUAL 0 AND psnr_low LESS 30)
  fail("clean video: a picture shown at ${psnr_low} dB with none frozen:\n${video}")
endif()
if(av_count LESS 10 OR av_mean GREATER 20 OR av_mean LESS -20 OR av_max GREATER 134
   OR av_max LESS -20 OR psnr_mean LESS 30)
  fail("clean video: A/V ${av_mean} ms mean, ${av_max} largest over ${av_count} pictures; "
       "PSNR ${psnr_mean} dB mean:\n${video}")
endif()
file(SIZE "${video_y4m}" y4m_bytes)
file(READ "${video_y4m}" y4m_header LIMIT 64)
string(FIND "${y4m_header}" "\n" header_end)
math(EXPR y4m_expected "${header_end} + 1 + ${v_shown} * (6 + 320 * 240 * 3 / 2)")
if(NOT y4m_bytes EQUAL y4m_expected)
  fail("${video_y4m} holds ${y4m_bytes} bytes, not ${y4m_expected} for ${v_shown} pictures")
endif()

# The video through 2 % loss: every damaged access unit is answered by a
# PLI and a new IDR within 300 ms, and no picture is decoded from a damaged
# unit (each one decoded is the direct decode's).
run_call(lossy --seed 5 --loss 0.02 --reorder 0 --duplicate 0 --rtcp-interval 0.5
  --output "${WORK_DIR}/lossy.wav" --video-output "${WORK_DIR}/lossy.y4m"
  --video-h264 "${WORK_DIR}/lossy.264")
expect_match("${lossy}" "
    damage +([0-9]+) access units damaged"
             "no damage line:
${lossy}" l_damaged)
expect_match("${lossy}" "
    keyframes +([0-9]+) PLIs sent, ([0-9]+) received, ([0-9]+) IDRs sent in answer"
             "no keyframes line:
${lossy}" l_plis l_pli_received l_idrs)
expect_match("${lossy}" "
    answers +([0-9]+) damaged units: ([0-9]+) answered by a new IDR within 300 ms, ([0-9]+) later, ([0-9]+) never"
             "no answers line:
${lossy}" l_units l_in_time l_later l_never)
expect_match("${lossy}" "
    direct decode +([0-9]+) of ([0-9]+) pictures decoded"
             "no video direct decode line:
${lossy}" l_identical l_compared)
if(l_damaged EQUAL 0 OR l_plis EQUAL 0 OR l_idrs EQUAL 0 OR NOT l_later EQUAL 0
   OR NOT l_never EQUAL 0 OR l_in_time EQUAL 0 OR NOT l_identical EQUAL l_compared)
  fail("lossy video: ${l_damaged} damaged, ${l_plis} PLIs, ${l_idrs} IDRs in answer, "
       "${l_in_time} in time, ${l_later} later, ${l_never} never; ${l_identical} of "
       "${l_compared} decoded as the direct decode:\n${lossy}")
endif()

# --no-video: the voice alone, no video in the SDP or the summary.
run_call(voice_only --frames 25 --no-video --output "${WORK_DIR}/voice-only.wav")
if(voice_only MATCHES "m=video" OR voice_only MATCHES "
  video ")
  fail("--no-video still has a video:\n${voice_only}")
endif()

# Bad command lines: one line of error, then the usage, exit status 2.
foreach(arguments "--bogus" "--frames" "--frames;0" "--loss;1.5" "--seed;-3" "--reorder;x"
                  "--payload;xx" "--ptime;30" "--send;127.0.0.1" "--send;127.0.0.1:5005"
                  "--listen;70000" "--send;127.0.0.1:5004;--listen;5006" "--delay;1" "--dtx=1"
                  "--no-video=1" "--video-kbps;10" "--mtu;50" "--sdp-in;x.sdp")
  execute_process(COMMAND "${EXAMPLE}" ${arguments}
    RESULT_VARIABLE status OUTPUT_VARIABLE bad_out ERROR_VARIABLE bad_err TIMEOUT 10)
  if(NOT status EQUAL 2)
    fail("'${arguments}' exited with '${status}', not 2")
  endif()
  expect_match("${bad_err}" "^voice_call: [^\n]+\nusage: voice_call "
               "'${arguments}' printed '${bad_err}'")
  if(NOT bad_out STREQUAL "")
    fail("'${arguments}' started a call: '${bad_out}'")
  endif()
endforeach()

message(STATUS "example_voice_call: ${sent} sent, ${received} received, ${lost} lost, "
               "${duplicated} duplicated, ${identical} bit-identical; captures checked")
