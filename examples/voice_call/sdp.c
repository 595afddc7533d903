/*
 * sdp.c - writing the call's SDP, and taking an SDP apart with lumo_strtok
 * (and DecodeBase64 for the parameter sets of a video stream).
 */
#include "sdp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lumo/base64.h"
#include "lumo/helpers.h"

/* The return value follows snprintf: it is the length the whole description needs, so a result of
   size or more means the text was cut to size - 1 characters. An encoding error returns 0. */
size_t sdp_write(char *text, size_t size, const sdp_stream *stream, uint32_t session) {
  char address[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &stream->destination.sin_addr, address, sizeof address);
  /* The one destination address fills both the o= and the c= line. octet-align is written only for
     the octet-aligned format, since RFC 4867 takes its absence as bandwidth-efficient. A
     maxptime_ms of 0 falls back to ptime_ms, so a=maxptime is never written as 0. */
  int length =
      snprintf(text, size,
               "v=0\r\n"
               "o=- %" PRIu32
               " 0 IN IP4 %s\r\n"
               "s=voice call\r\n"
               "c=IN IP4 %s\r\n"
               "t=0 0\r\n"
               "m=audio %u RTP/AVP %u\r\n"
               "a=rtpmap:%u AMR-WB/16000/1\r\n"
               "a=fmtp:%u mode-set=%d%s\r\n"
               "a=ptime:%u\r\n"
               "a=maxptime:%u\r\n",
               session, address, address, ntohs(stream->destination.sin_port), stream->payload_type,
               stream->payload_type, stream->payload_type, AMRWB_FT_12_65,
               stream->format == AMRWB_OCTET_ALIGNED ? "; octet-align=1" : "", stream->ptime_ms,
               stream->maxptime_ms != 0 ? stream->maxptime_ms : stream->ptime_ms);
  return length < 0 ? 0 : (size_t)length;
}

/* Indexed by AMR-WB mode number, 0 to 8: mode 2 gives 12.65. A reader has to check the range
   first. */
static const char *const rates[] = {"6.60",  "8.85",  "12.65", "14.25", "15.85",
                                    "18.25", "19.85", "23.05", "23.85"};

/* "0,1,2" -> " (6.60, 8.85, 12.65 kbit/s)" */
static void print_mode_set(const char *value) {
  /* The value is const and is still needed by the caller, so the tokens are cut from a local copy,
     which keeps at most 63 characters. */
  char modes[64], *save = NULL;
  snprintf(modes, sizeof modes, "%s", value);
  const char *separator = " (";
  for (char *mode = lumo_strtok(modes, ",", &save); mode != NULL;
       mode = lumo_strtok(NULL, ",", &save)) {
    int m = atoi(mode);
    printf("%s%s", separator, m >= 0 && m <= 8 ? rates[m] : "?");
    separator = ", ";
  }
  printf(" kbit/s)");
}

/* Decodes each comma-separated H.264 parameter set and names its NAL unit. */
static void print_parameter_sets(char *value) {
  char *save = NULL;
  for (char *set = lumo_strtok(value, ",", &save); set != NULL;
       set = lumo_strtok(NULL, ",", &save)) {
    uint8_t nal[256];
    /* DecodeBase64 is given no output size, so the length is estimated beforehand: four characters
       make three bytes. 340 characters give 255 and go on; 344 give 258 and the set is passed over
       without a message. */
    if (strlen(set) / 4 * 3 > sizeof nal) continue;
    int32_t length = DecodeBase64(set, nal);
    if (length < 1) {
      printf("      %s: not Base64\n", set);
      continue;
    }
    /* The low five bits of the first NAL byte are its type: 0x67 gives 7, 0x68 gives 8. */
    unsigned type = nal[0] & 0x1Fu;
    printf("      %s: %" PRId32 " bytes, NAL type %u", set, length, type);
    /* nal[3] is read below, so a sequence parameter set under four bytes is listed without its
       profile and level. */
    if (type == 7 && length >= 4)
      printf(" (sequence parameter set: profile_idc %u, level_idc %u)", nal[1], nal[3]);
    else if (type == 8)
      printf(" (picture parameter set)");
    printf("\n");
  }
}

/* What the walk has learnt so far. */
typedef struct sdp_walk {
  sdp_stream *stream;
  bool verbose;
  /* Recomputed at each m= line, so attributes of a declined section leave the stream's port,
     format and ptime alone. */
  bool in_audio;   /* inside the m=audio section we take */
  /* Set only by a matching rtpmap; from then on read_media declines further audio sections. */
  bool have_audio; /* an AMR-WB audio section was found */
  bool have_address;
  int payload_type; /* of the audio section's first format, until rtpmap confirms */
} sdp_walk;

/* "a=fmtp:96 mode-set=2; octet-align=1" */
static void read_fmtp(sdp_walk *w, char *line) {
  char *save = NULL;
  char *format = lumo_strtok(line + 7, " ", &save);
  /* Compared with the number from the m= line, not with have_audio, so an fmtp line that comes
     before its rtpmap still counts. */
  bool ours = w->in_audio && format != NULL && atoi(format) == w->payload_type;
  if (w->verbose) printf("  a=fmtp:%s\n", format != NULL ? format : "");
  for (char *parameter = lumo_strtok(NULL, "; ", &save); parameter != NULL;
       parameter = lumo_strtok(NULL, "; ", &save)) {
    /* Splitting key from value needs its own save pointer; sharing the outer one would lose the
       place in the parameter list. */
    char *value_save = NULL;
    char *key = lumo_strtok(parameter, "=", &value_save);
    char *value = lumo_strtok(NULL, "", &value_save);
    /* A parameter without a value is skipped, and is not printed either. */
    if (key == NULL || value == NULL) continue;
    if (w->verbose) {
      printf("    %s = %s", key, value);
      if (strcmp(key, "mode-set") == 0) print_mode_set(value);
      printf("\n");
    }
    if (ours && strcmp(key, "octet-align") == 0)
      w->stream->format = atoi(value) == 1 ? AMRWB_OCTET_ALIGNED : AMRWB_BANDWIDTH_EFFICIENT;
    if (strcmp(key, "sprop-parameter-sets") == 0 && w->verbose) print_parameter_sets(value);
  }
}

/* "m=audio 5004 RTP/AVP 96": a new section starts. */
static void read_media(sdp_walk *w, char *line) {
  char *save = NULL;
  char *media = lumo_strtok(line + 2, " ", &save);
  char *port = lumo_strtok(NULL, " ", &save);
  char *profile = lumo_strtok(NULL, " ", &save);
  char *format = lumo_strtok(NULL, " ", &save);
  /* An audio section that no rtpmap confirmed does not block a later one: have_audio is still
     false, so the next m=audio is taken and overwrites the port and payload type. */
  w->in_audio = !w->have_audio && media != NULL && strcmp(media, "audio") == 0 && port != NULL &&
                format != NULL && profile != NULL && strcmp(profile, "RTP/AVP") == 0;
  if (w->in_audio) {
    w->stream->destination.sin_port = htons((uint16_t)atoi(port));
    w->payload_type = atoi(format);
  }
  if (w->verbose) {
    printf("  m=%s %s %s %s", media ? media : "", port ? port : "", profile ? profile : "",
           format ? format : "");
    /* Port 0 marks a stream as refused in SDP, so such a video section is printed as declined. */
    bool video =
        media != NULL && strcmp(media, "video") == 0 && port != NULL && strcmp(port, "0") != 0;
    printf(w->in_audio ? "\n"
           : video     ? ": the video, read apart\n"
                       : ": declined, a voice call takes one audio stream\n");
  }
}

/* "a=rtpmap:96 AMR-WB/16000/1" */
static void read_rtpmap(sdp_walk *w, char *line) {
  if (w->verbose) printf("  %s\n", line);
  if (!w->in_audio) return;
  char *save = NULL;
  char *format = lumo_strtok(line + 9, " ", &save);
  char *encoding = lumo_strtok(NULL, "/", &save);
  char *rate = lumo_strtok(NULL, "/", &save);
  /* Encoding names are case-insensitive in SDP, hence strcasecmp. The channel count after the rate
     is not looked at, so "AMR-WB/16000" and "AMR-WB/16000/1" both match. */
  if (format != NULL && atoi(format) == w->payload_type && encoding != NULL && rate != NULL &&
      strcasecmp(encoding, "AMR-WB") == 0 && atoi(rate) == 16000) {
    w->have_audio = true;
    w->stream->payload_type = (uint8_t)w->payload_type;
  }
}

bool sdp_read(const char *text, sdp_stream *stream, bool verbose, char *error, size_t size) {
  char copy[SDP_MAX_BYTES];
  /* Tokenising needs a writable buffer; text beyond SDP_MAX_BYTES - 1 characters is left out of
     the walk. */
  snprintf(copy, sizeof copy, "%s", text);
  memset(stream, 0, sizeof *stream);
  stream->destination.sin_family = AF_INET;
  /* Stands when the audio section has no a=ptime line. a=maxptime is not read, so maxptime_ms
     stays 0, which sdp_write takes as ptime_ms. */
  stream->ptime_ms = 20;
  /* -1 matches no payload type before the first audio section has been seen. */
  sdp_walk w = {.stream = stream, .verbose = verbose, .payload_type = -1};
  if (verbose) printf("SDP\n");
  char *save = NULL;
  for (char *line = lumo_strtok(copy, "\r\n", &save); line != NULL;
       line = lumo_strtok(NULL, "\r\n", &save)) {
    if (strncmp(line, "m=", 2) == 0) {
      read_media(&w, line);
    } else if (strncmp(line, "c=IN IP4 ", 9) == 0 && (w.in_audio || !w.have_address)) {
      /* A session-level c= line comes before any m= line and is taken as the default; one inside
         the audio section replaces it. Once an address is known, those of other sections are
         ignored. */
      w.have_address = inet_pton(AF_INET, line + 9, &stream->destination.sin_addr) == 1;
    } else if (strncmp(line, "a=rtpmap:", 9) == 0) {
      read_rtpmap(&w, line);
    } else if (strncmp(line, "a=fmtp:", 7) == 0) {
      read_fmtp(&w, line);
    } else if (strncmp(line, "a=ptime:", 8) == 0 && w.in_audio) {
      stream->ptime_ms = (unsigned)atoi(line + 8);
    }
  }
  /* An m=audio line alone is not enough: without its rtpmap the call fails, and the stream may by
     then already hold that section's port and address. */
  if (!w.have_audio) {
    snprintf(error, size, "the SDP has no AMR-WB/16000 audio stream over RTP/AVP");
    return false;
  }
  if (verbose)
    printf("  -> AMR-WB payload type %u, %s\n", stream->payload_type,
           stream->format == AMRWB_OCTET_ALIGNED ? "octet-aligned" : "bandwidth-efficient");
  return true;
}

bool sdp_write_file(const char *path, const char *text, char *error, size_t size) {
  FILE *file = fopen(path, "w");
  bool ok = file != NULL && fputs(text, file) >= 0;
  /* fclose flushes the buffered text, so a full disk may show up only here. It stands first in the
     condition so that the file is closed even when fputs failed. */
  if (file != NULL) ok = fclose(file) == 0 && ok;
  if (!ok) snprintf(error, size, "cannot write '%s': %s", path, strerror(errno));
  return ok;
}

bool sdp_read_file(const char *path, char text[SDP_MAX_BYTES], char *error, size_t size) {
  FILE *file = fopen(path, "r");
  if (file == NULL) {
    snprintf(error, size, "cannot read '%s': %s", path, strerror(errno));
    return false;
  }
  /* One byte is kept back for the terminator; a longer file is cut there without an error. */
  size_t length = fread(text, 1, SDP_MAX_BYTES - 1, file);
  /* The error flag has to be read before fclose, after which the stream may no longer be used. */
  bool ok = !ferror(file);
  fclose(file);
  text[length] = '\0';
  if (!ok) snprintf(error, size, "cannot read '%s'", path);
  return ok;
}
