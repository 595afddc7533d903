/*
 * options.c - parsing the command line of the voice call.
 */
#include "options.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Goes to stdout after --help and to stderr after an error. The defaults named here are copies:
   most are set in main's initializer, those of loss, reorder and duplicate at the end of
   options_parse, so a changed default has to be changed in both places. */
const char usage_text[] =
    "usage: voice_call [OPTION...]                    a call over UDP on 127.0.0.1\n"
    "       voice_call --send HOST:PORT [OPTION...]   the sender alone (RTCP to PORT+1)\n"
    "       voice_call --listen [HOST:]PORT [OPTION...] the receiver alone\n"
    "  --input FILE         16 kHz mono 16-bit WAV to send (default: a spoken clip)\n"
    "  --output FILE        WAV of what the receiver played (default out/received.wav)\n"
    "  --payload be|oa      AMR-WB payload: bandwidth-efficient (default) or octet-aligned\n"
    "  --ptime MS           speech per packet, 20 to 400 ms in steps of 20 (default 20)\n"
    "  --dtx                send SID frames in silence and nothing between them\n"
    "  --frames N           send at most N frames of 20 ms (default: the whole input)\n"
    "  --seed S             seed of the SSRC, the numbering, the report times and the\n"
    "                       impairment, for a run that repeats (default: random)\n"
    "  --loss P             probability, 0 to 1, that a media packet is lost (default\n"
    "                       0.03 in the call on 127.0.0.1, 0 with --send)\n"
    "  --reorder P          probability that one arrives behind up to 3 later ones (0.05, 0)\n"
    "  --duplicate P        probability that one arrives twice (0.02, 0)\n"
    "  --maxptime MS        most speech a received packet may carry, 20 to 1000 ms in steps\n"
    "                       of 20 (default 700); a longer packet is malformed\n"
    "  --rtcp-interval S    least interval between RTCP reports, 0.1 to 5 s (default 5, as\n"
    "                       RFC 3550 has it; less only for tests)\n"
    "  --pcap FILE          write every datagram this process sent to FILE\n"
    "  --pcap-received FILE write every datagram this process received to FILE\n"
    "  --sdp FILE           --send: write the SDP of the stream; --listen: read it\n"
    "  --idle S             the receiver ends after S seconds without a packet (default 3)\n"
    "  --delay S            --send: wait S seconds after writing the SDP (default 0)\n"
    "  --no-video           voice only: no H.264 video beside it\n"
    "  --video-input FILE   YUV4MPEG2 4:2:0 to send (default: a moving test picture,\n"
    "                       320x240 at 15 pictures a second, as long as the voice)\n"
    "  --video-output FILE  YUV4MPEG2 of the pictures shown (default out/received.y4m)\n"
    "  --video-h264 FILE    the encoder's H.264 as sent, for the check against a direct\n"
    "                       decode (default out/sent.264 in the call on 127.0.0.1)\n"
    "  --video-kbps N       the video's bit rate, 50 to 5000 kbit/s (default 300)\n"
    "  --mtu N              longest RTP packet of the video, 100 to 4096 bytes (default 1200)\n"
    "  --sdp-in FILE        --listen: the sender's SDP (as ffmpeg writes one), its video\n"
    "                       section and parameter sets included\n";

/* One line of error, then the usage; returns the exit status 2. */
__attribute__((format(printf, 1, 2))) static int usage_error(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "voice_call: ");
  vfprintf(stderr, format, arguments);
  fprintf(stderr, "\n%s", usage_text);
  va_end(arguments);
  return 2;
}

/* Reads the whole of text as a number from low to high, both included. On failure *value keeps
   what it had. */
static bool parse_number(const char *text, double low, double high, double *value) {
  char *end;
  errno = 0;
  double v = strtod(text, &end);
  /* The range test is written as a negation so that "nan" fails: strtod accepts it, and both
     comparisons with it are false. *end must be the terminator, so "0.5x" is refused, and end ==
     text catches an empty string. */
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *value = v;
  return true;
}

/* The counterpart for whole numbers. Base 0 lets strtoull choose the base by prefix: "0x10" is 16,
   "010" is 8 and "10" is 10. */
static bool parse_unsigned(const char *text, uint64_t low, uint64_t high, uint64_t *value) {
  char *end;
  errno = 0;
  /* strtoull would take "-1" and return the largest value, so a sign as the first character is
     refused before it is called. */
  if (text[0] == '-' || text[0] == '+') return false;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

/* The values index names[], so both lists must keep the same order. OPT_COUNT is the size of that
   table and also the result of a search that found nothing. */
enum option_id {
  OPT_SEND,
  OPT_LISTEN,
  OPT_INPUT,
  OPT_OUTPUT,
  OPT_PAYLOAD,
  OPT_PTIME,
  OPT_DTX,
  OPT_FRAMES,
  OPT_SEED,
  OPT_LOSS,
  OPT_REORDER,
  OPT_DUPLICATE,
  OPT_PCAP,
  OPT_PCAP_RECEIVED,
  OPT_SDP,
  OPT_IDLE,
  OPT_DELAY,
  OPT_MAXPTIME,
  OPT_RTCP_INTERVAL,
  OPT_NO_VIDEO,
  OPT_VIDEO_INPUT,
  OPT_VIDEO_OUTPUT,
  OPT_VIDEO_KBPS,
  OPT_MTU,
  OPT_SDP_IN,
  OPT_VIDEO_H264,
  OPT_COUNT
};

/* In the order of option_id. One name may be the beginning of another, as --sdp is of --sdp-in;
   the search in options_parse tells them apart by the character after the name. */
static const char *const names[OPT_COUNT] = {
    "--send",        "--listen",       "--input",      "--output",        "--payload",
    "--ptime",       "--dtx",          "--frames",     "--seed",          "--loss",
    "--reorder",     "--duplicate",    "--pcap",       "--pcap-received", "--sdp",
    "--idle",        "--delay",        "--maxptime",   "--rtcp-interval", "--no-video",
    "--video-input", "--video-output", "--video-kbps", "--mtu",           "--sdp-in",
    "--video-h264"};

/* Takes one option's value; returns 0 or the exit status 2. */
static int take(options *o, enum option_id id, const char *value) {
  uint64_t n;
  double seconds;
  /* Options that name a file only point this at their field and break; the check for an empty name
     and the assignment are shared below the switch. The other options return from their own case. */
  const char **file = NULL;
  switch (id) {
    case OPT_SEND:
    case OPT_LISTEN:
      /* A mode other than CALL_LOOPBACK means that one of the two was already given, so a repeated
         --send ends here as well. */
      if (o->mode != CALL_LOOPBACK) return usage_error("--send and --listen exclude each other");
      o->mode = id == OPT_SEND ? CALL_SEND : CALL_LISTEN;
      o->address = value;
      return 0;
    case OPT_PAYLOAD:
      if (strcmp(value, "be") != 0 && strcmp(value, "oa") != 0)
        return usage_error("--payload wants be or oa, not '%s'", value);
      /* The comparison above left only "be" and "oa", so the first letter decides. */
      o->format = value[0] == 'o' ? AMRWB_OCTET_ALIGNED : AMRWB_BANDWIDTH_EFFICIENT;
      return 0;
    case OPT_PTIME:
      /* A packet carries whole frames of 20 ms: 60 passes as three frames, while 50 lies in the
         range but leaves 10 and is refused. */
      if (!parse_unsigned(value, 20, 400, &n) || n % 20 != 0)
        return usage_error("--ptime wants 20 to 400 ms in steps of 20, not '%s'", value);
      o->ptime_ms = (unsigned)n;
      return 0;
    case OPT_MAXPTIME:
      if (!parse_unsigned(value, 20, 1000, &n) || n % 20 != 0)
        return usage_error("--maxptime wants 20 to 1000 ms in steps of 20, not '%s'", value);
      o->maxptime_ms = (unsigned)n;
      return 0;
    case OPT_RTCP_INTERVAL:
      if (!parse_number(value, 0.1, 5, &seconds))
        return usage_error("--rtcp-interval wants seconds from 0.1 to 5, not '%s'", value);
      o->rtcp_interval_s = seconds;
      return 0;
    case OPT_FRAMES:
      if (!parse_unsigned(value, 1, 1000000, &n))
        return usage_error("--frames wants a count from 1 to 1000000, not '%s'", value);
      o->frames = (uint32_t)n;
      return 0;
    case OPT_SEED:
      if (!parse_unsigned(value, 0, UINT64_MAX, &n))
        return usage_error("--seed wants an unsigned number, not '%s'", value);
      o->seed = n;
      /* Zero is a valid seed, so a separate flag has to record that one was given. */
      o->seeded = true;
      return 0;
    case OPT_LOSS:
    case OPT_REORDER:
    case OPT_DUPLICATE: {
      /* parse_number writes straight into the chosen field. An explicit 0 differs from the
         negative starting value and so survives the defaults set at the end of options_parse. */
      double *p = id == OPT_LOSS ? &o->loss : id == OPT_REORDER ? &o->reorder : &o->duplicate;
      if (!parse_number(value, 0, 1, p))
        return usage_error("%s wants a probability from 0 to 1, not '%s'", names[id], value);
      return 0;
    }
    case OPT_IDLE:
    case OPT_DELAY:
      /* The two share the upper limit of an hour but not the lower one: a delay of 0 means no
         wait, while an idle time must be at least 0.1 s. */
      if (!parse_number(value, id == OPT_IDLE ? 0.1 : 0, 3600, &seconds))
        return usage_error("%s wants seconds from %s to 3600, not '%s'", names[id],
                           id == OPT_IDLE ? "0.1" : "0", value);
      *(id == OPT_IDLE ? &o->idle_s : &o->delay_s) = seconds;
      return 0;
    case OPT_INPUT: file = &o->input; break;
    case OPT_OUTPUT: file = &o->output; break;
    case OPT_PCAP: file = &o->pcap; break;
    case OPT_PCAP_RECEIVED: file = &o->pcap_received; break;
    case OPT_SDP: file = &o->sdp; break;
    case OPT_VIDEO_INPUT: file = &o->video_input; break;
    case OPT_VIDEO_OUTPUT: file = &o->video_output; break;
    case OPT_SDP_IN: file = &o->sdp_in; break;
    case OPT_VIDEO_H264:
      file = &o->video_sent;
      /* video_sent has a default path, so the path alone cannot show whether the option was used. */
      o->video_h264_given = true;
      break;
    case OPT_VIDEO_KBPS:
      if (!parse_unsigned(value, 50, 5000, &n))
        return usage_error("--video-kbps wants 50 to 5000 kbit/s, not '%s'", value);
      o->video_kbps = (unsigned)n;
      return 0;
    case OPT_MTU:
      if (!parse_unsigned(value, 100, 4096, &n))
        return usage_error("--mtu wants 100 to 4096 bytes, not '%s'", value);
      o->mtu = (unsigned)n;
      return 0;
    default: break;
  }
  /* Of the named options only --dtx and --no-video have no case here, and options_parse handles
     those itself, so this guards against an option added to the table without a case. */
  if (file == NULL) return usage_error("unexpected option '%s'", names[id]);
  /* "--output=" arrives here as an empty string. An accepted name is stored as a pointer into
     argv, not copied, so argv must live as long as the options. */
  if (value[0] == '\0') return usage_error("%s wants a file name", names[id]);
  *file = value;
  return 0;
}

/* The caller fills o with defaults first, leaving loss, reorder and duplicate negative. Options
   are applied from left to right, so a later value replaces an earlier one. Checks that involve
   two options wait until the loop is done, because the options may come in either order. */
int options_parse(int argc, char **argv, options *o) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      printf("%s", usage_text);
      /* main turns this into exit status 0. */
      return -1;
    }
    int id = 0;
    const char *value = NULL;
    size_t length = 0;
    for (; id < OPT_COUNT; ++id) {
      length = strlen(names[id]);
      /* A match needs the end of the argument or '=' right after the name. "--sdp-in" agrees with
         "--sdp" for five characters, but then comes '-', so the search goes on. Equal prefixes
         also guarantee that arg[length] is within the string. */
      if (strncmp(arg, names[id], length) == 0 && (arg[length] == '\0' || arg[length] == '='))
        break;
    }
    if (id == OPT_COUNT) return usage_error("unknown option '%s'", arg);
    /* The two switches take no value, so they must be handled before the code below consumes the
       next argument. */
    if (id == OPT_DTX || id == OPT_NO_VIDEO) {
      if (arg[length] == '=') return usage_error("%s takes no value", names[id]);
      if (id == OPT_DTX)
        o->dtx = true;
      else
        o->no_video = true;
      continue;
    }
    /* "--ptime=40" takes the text after the '='. "--ptime 40" takes the next argument, and ++i
       keeps the loop from reading it again as an option. */
    if (arg[length] == '=')
      value = arg + length + 1;
    else if (i + 1 < argc)
      value = argv[++i];
    if (value == NULL) return usage_error("option '%s' needs a value", names[id]);
    int status = take(o, (enum option_id)id, value);
    if (status != 0) return status;
  }
  /* The test is on the value, so an explicit --delay 0 is accepted in each mode. */
  if (o->mode != CALL_SEND && o->delay_s > 0) return usage_error("--delay goes with --send");
  if (o->mode != CALL_LISTEN && o->sdp_in != NULL)
    return usage_error("--sdp-in goes with --listen");
  /* Only in the loopback call do both limits apply within one process; there the receiver would
     count each of the sender's full packets as malformed. */
  if (o->ptime_ms > o->maxptime_ms && o->mode == CALL_LOOPBACK)
    return usage_error("--ptime %u is more than --maxptime %u", o->ptime_ms, o->maxptime_ms);
  /* Only the call on 127.0.0.1 plays a network that misbehaves unasked. */
  bool loopback = o->mode == CALL_LOOPBACK;
  /* Still negative means not given on the command line. */
  if (o->loss < 0) o->loss = loopback ? 0.03 : 0;
  if (o->reorder < 0) o->reorder = loopback ? 0.05 : 0;
  if (o->duplicate < 0) o->duplicate = loopback ? 0.02 : 0;
  return 0;
}
