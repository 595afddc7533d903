/*
 * video_sdp.c - writing and reading the m=video section, with the
 * parameter sets through GLib's Base64 encoder and the library's decoder.
 */
#include "video_sdp.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <glib.h>

#include "lumo/helpers.h"

/* Builds the video section of an SDP from an SPS and a PPS, and reads one back into a video_sdp.
   Reading splits a copy of the text into lines and hands each to a reader for its kind, with a
   video_walk carrying what earlier lines established. The m= line must come before its attributes,
   because it sets the payload type they are matched against. Whether the stream is usable is
   judged only after the last line. Text beyond 4095 bytes is not read. */
enum { VIDEO_SDP_MAX_BYTES = 4096 };

size_t video_sdp_write(char *text, size_t size, uint16_t port, uint8_t payload_type,
                       const h264_nal *sps, const h264_nal *pps) {
  /* profile-level-id is made from the three bytes after the SPS header, so four must be there. */
  if (sps->length < 4 || pps->length < 1) {
    if (size > 0) text[0] = '\0';
    return 0;
  }
  gchar *sps64 = g_base64_encode(sps->bytes, sps->length);
  gchar *pps64 = g_base64_encode(pps->bytes, pps->length);
  int length = snprintf(text, size,
                        "m=video %u RTP/AVP %u\r\n"
                        "a=rtpmap:%u H264/90000\r\n"
                        "a=fmtp:%u profile-level-id=%02X%02X%02X;packetization-mode=1;"
                        "sprop-parameter-sets=%s,%s\r\n"
                        "a=rtcp-fb:%u nack pli\r\n",
                        port, payload_type, payload_type, payload_type, sps->bytes[1],
                        sps->bytes[2], sps->bytes[3], sps64, pps64, payload_type);
  g_free(sps64);
  g_free(pps64);
  /* snprintf returns the length the whole text needs, so a result equal to size already means it
     was cut. The buffer is then emptied, and a partial section never reaches the caller. */
  if (length >= 0 && (size_t)length < size) return (size_t)length;
  if (size > 0) text[0] = '\0';
  return 0;
}

/* What the walk has learnt so far. */
typedef struct video_walk {
  video_sdp *v;
  bool in_video;     /* inside the first m=video section over RTP/AVP */
  bool have_video;   /* its format was confirmed as H264/90000 */
  bool section_seen; /* a video section was taken: later ones are ignored */
  bool media_seen;   /* past the session part: a c= line now belongs to a section */
  int payload_type;  /* of the section's first format */
} video_walk;

/* "m=video 5006 RTP/AVP 97" */
static void read_media(video_walk *w, char *line) {
  char *save = NULL;
  const char *media = lumo_strtok(line + 2, " ", &save);
  const char *port = lumo_strtok(NULL, " ", &save);
  const char *profile = lumo_strtok(NULL, " ", &save);
  const char *format = lumo_strtok(NULL, " ", &save);
  /* Any later m= line, audio or a second video, makes this false and so ends the section; its
     attributes are then ignored. */
  w->in_video = !w->section_seen && media != NULL && strcmp(media, "video") == 0 && port != NULL &&
                profile != NULL && strcmp(profile, "RTP/AVP") == 0 && format != NULL;
  if (!w->in_video) return;
  w->section_seen = true;
  w->v->destination.sin_port = htons((uint16_t)atoi(port));
  /* Only the first format counts: "RTP/AVP 97 98" gives 97, and attributes for 98 are passed over. */
  w->payload_type = atoi(format);
}

/* "a=rtpmap:97 H264/90000" */
static void read_rtpmap(video_walk *w, char *line) {
  char *save = NULL;
  const char *format = lumo_strtok(line + 9, " ", &save);
  const char *encoding = lumo_strtok(NULL, "/", &save);
  const char *rate = lumo_strtok(NULL, "/", &save);
  /* The m= line alone does not make a video stream: the mapping for its own format must name H264
     at the 90000 clock. The encoding name is compared without regard to case. */
  if (format != NULL && atoi(format) == w->payload_type && encoding != NULL && rate != NULL &&
      strcasecmp(encoding, "H264") == 0 && atoi(rate) == H264_CLOCK_RATE) {
    w->have_video = true;
    w->v->payload_type = (uint8_t)w->payload_type;
  }
}

/* "a=fmtp:97 packetization-mode=1; sprop-parameter-sets=...,...; ..." */
static void read_fmtp(video_walk *w, char *line) {
  char *save = NULL;
  const char *format = lumo_strtok(line + 7, " ", &save);
  if (format == NULL || atoi(format) != w->payload_type) return;
  /* Space is a separator along with the semicolon, so the key after "; " does not start with a
     blank. */
  for (char *parameter = lumo_strtok(NULL, "; ", &save); parameter != NULL;
       parameter = lumo_strtok(NULL, "; ", &save)) {
    /* The inner split needs its own save pointer, or it would lose the outer loop's place. */
    char *value_save = NULL;
    const char *key = lumo_strtok(parameter, "=", &value_save);
    /* The empty delimiter set takes all that remains. Base64 may end in '=', and splitting there
       again would turn "Zw==,aA==" into "Zw". */
    const char *value = lumo_strtok(NULL, "", &value_save);
    if (key == NULL || value == NULL) continue;
    if (strcasecmp(key, "packetization-mode") == 0)
      w->v->packetization_mode = (unsigned)atoi(value);
    if (strcasecmp(key, "sprop-parameter-sets") == 0)
      w->v->have_sprop = h264_sprop_decode(value, &w->v->sprop);
  }
}

/* "a=rtcp-fb:97 nack pli" (or "a=rtcp-fb:* nack pli") */
static void read_rtcp_fb(video_walk *w, char *line) {
  char *save = NULL;
  const char *format = lumo_strtok(line + 10, " ", &save);
  const char *type = lumo_strtok(NULL, " ", &save);
  const char *parameter = lumo_strtok(NULL, " ", &save);
  /* The wildcard is compared as text, since atoi makes 0 of it. */
  bool ours = format != NULL && (strcmp(format, "*") == 0 || atoi(format) == w->payload_type);
  /* A plain "nack" has no parameter and asks for retransmission, not for pictures, so it does not
     set pli. */
  if (ours && type != NULL && parameter != NULL && strcmp(type, "nack") == 0 &&
      strcmp(parameter, "pli") == 0)
    w->v->pli = true;
}

static void read_line(video_walk *w, char *line) {
  /* Tested before in_video, because an m= line is what opens and closes the section. */
  if (strncmp(line, "m=", 2) == 0) {
    w->media_seen = true;
    read_media(w, line);
  } else if (strncmp(line, "c=IN IP4 ", 9) == 0 && (w->in_video || !w->media_seen)) {
    /* the session's address, unless the section has its own */
    inet_pton(AF_INET, line + 9, &w->v->destination.sin_addr);
  } else if (!w->in_video) {
    return;
  } else if (strncmp(line, "a=rtpmap:", 9) == 0) {
    read_rtpmap(w, line);
  } else if (strncmp(line, "a=fmtp:", 7) == 0) {
    read_fmtp(w, line);
  } else if (strncmp(line, "a=rtcp-fb:", 10) == 0) {
    read_rtcp_fb(w, line);
  }
}

bool video_sdp_read(const char *text, video_sdp *v, char *error, size_t size) {
  char copy[VIDEO_SDP_MAX_BYTES];
  /* The splitting works on this copy, so the caller's text stays as it was. */
  snprintf(copy, sizeof copy, "%s", text);
  memset(v, 0, sizeof *v);
  v->destination.sin_family = AF_INET;
  /* No format is chosen yet, and -1 is no valid payload type. */
  video_walk w = {.v = v, .payload_type = -1};
  char *save = NULL;
  for (char *line = lumo_strtok(copy, "\r\n", &save); line != NULL;
       line = lumo_strtok(NULL, "\r\n", &save))
    read_line(&w, line);
  if (!w.have_video) {
    snprintf(error, size, "the SDP has no H264/90000 video stream over RTP/AVP");
    return false;
  }
  /* An SDP that does not name the mode leaves 0 from the memset, which is accepted. */
  if (v->packetization_mode > 1) {
    snprintf(error, size, "the SDP's video asks for packetization-mode %u; the call takes 0 or 1",
             v->packetization_mode);
    return false;
  }
  /* An SPS that does not parse is no error: have_size stays false and the call goes on without a
     size. sprop.sps points into v's own bytes, so a video_sdp copied by assignment still refers to
     the one filled here. */
  if (v->have_sprop)
    v->have_size = h264_sps_parse(v->sprop.sps.bytes, v->sprop.sps.length, &v->sps);
  return true;
}

void video_sdp_describe(const video_sdp *v, char *text, size_t size) {
  /* have_size is tested first, since it is set only when have_sprop is too. */
  if (v->have_size)
    snprintf(text, size, "video %ux%u, from sprop-parameter-sets", v->sps.width, v->sps.height);
  else if (v->have_sprop)
    snprintf(text, size, "video of unknown size: the sprop-parameter-sets' SPS does not read");
  else
    snprintf(text, size, "video of unknown size until its first SPS: no sprop-parameter-sets");
}
