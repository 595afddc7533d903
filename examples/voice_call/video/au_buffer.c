/*
 * au_buffer.c - putting access units together out of RTP packets.
 */
#include "au_buffer.h"

#include "h264_payload.h"
#include "lumo/helpers.h"
#include "net.h"
#include "rtp.h"

/* Sorts packets by extended sequence number and turns the front ones that share a timestamp into
   one H.264 access unit, with a start code before each NAL unit. au_buffer_pop lets find_group
   measure the front unit, then take_group removes it, joining the payloads only when nothing is
   missing. next_sequence and taken_window remember what was taken, so that au_buffer_push can
   refuse old packets and find_group can see a gap. After damage, need_keyframe holds units back
   until an intact IDR. */
static const uint8_t start_code[4] = {0, 0, 0, 1};

void au_buffer_init(au_buffer *b) {
  ordered_list_init(&b->packets, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
  b->started = false;
  b->next_sequence = 0;
  b->taken_window = 0;
  b->need_keyframe = true;
  b->markers_seen = false;
  b->last_marked = true;
}

static int has_weight(void *item, void *weight) {
  return ((ordered_list_link *)item)->weight == *(const uint32_t *)weight;
}

au_push au_buffer_push(au_buffer *b, packet *p, uint32_t extended) {
  if (b->started && extended < b->next_sequence) {
    /* Bit n of taken_window stands for packet next_sequence - 1 - n: with next_sequence 100,
       packet 97 is bit 2. A clear bit, or an age beyond the window, means late. */
    uint32_t age = b->next_sequence - 1 - extended;
    return age < 64 && (b->taken_window >> age & 1u) ? AU_DUPLICATE : AU_LATE;
  }
  if (ordered_list_linear_search(&b->packets, has_weight, &extended) != NULL) return AU_DUPLICATE;
  /* From here the list owns the packet and lumo_free releases it; with the other results it is
     left to the caller. */
  ordered_list_push(&b->packets, &p->link.buffered, extended);
  return AU_BUFFERED;
}

static bool header_of(ordered_list_link *link, rtp_header *h) {
  /* The cast, like lumo_free on a link, needs the link to be at the very start of packet. */
  const packet *p = (const packet *)link;
  return rtp_read_header(p->bytes, p->length, h);
}

bool au_buffer_front_timestamp(au_buffer *b, uint32_t *timestamp) {
  rtp_header h;
  ordered_list_link *front = ordered_list_peek_front(&b->packets);
  if (front == NULL) return false;
  *timestamp = header_of(front, &h) ? h.timestamp : 0;
  return true;
}

/* The packets of the front unit: the front packet and those after it with
 * its timestamp, up to its marker. */
typedef struct au_group {
  ordered_list_link *last;
  unsigned packets;
  uint32_t timestamp;
  bool gap;   /* a sequence number missing before or inside it */
  bool ended; /* its marker, or the next timestamp right after it */
  bool marker;
} au_group;

static void find_group(au_buffer *b, au_group *g) {
  ordered_list_link *link = ordered_list_peek_front(&b->packets);
  rtp_header h;
  g->timestamp = header_of(link, &h) ? h.timestamp : 0;
  /* the one packet a unit taken out without its marker still owed */
  bool owed = !b->last_marked && b->markers_seen && link->weight == b->next_sequence + 1;
  /* If 10 to 12 went out without a marker and 14 is now in front, the missing 13 is taken as the
     old unit's last packet, not as a gap in this one. */
  g->gap = b->started && link->weight != b->next_sequence && !owed;
  g->ended = g->marker = false;
  g->packets = 0;
  g->last = link;
  for (; link != NULL && g->packets < AU_MAX_PACKETS;
       link = ordered_list_peek_next(&b->packets, link)) {
    /* An unreadable packet stays in the group, as it has no timestamp to compare; add_packet marks
       the unit damaged when it joins it. */
    bool readable = header_of(link, &h);
    bool in_sequence = g->packets == 0 || link->weight == g->last->weight + 1;
    if (readable && h.timestamp != g->timestamp) {
      /* After 21, a new timestamp on 22 proves the unit over; on 23 it does not, as 22 may belong
         to it. */
      g->ended = in_sequence;
      return;
    }
    g->gap = g->gap || !in_sequence;
    g->last = link;
    ++g->packets;
    if (readable && h.marker) {
      g->ended = g->marker = true;
      return;
    }
  }
}

static void damage(access_unit *au, const char *why) {
  /* The first reason stays, and append writes nothing once there is one. */
  if (au->damage == NULL) au->damage = why;
}

static void append(access_unit *au, const uint8_t *bytes, size_t n) {
  if (au->damage != NULL) return;
  if (n > au->capacity - au->length) {
    damage(au, "access unit larger than the receiver's buffer");
    return;
  }
  h264_copy_bytes(bytes, au->bytes + au->length, n);
  au->length += n;
}

static void begin_unit(access_unit *au, uint8_t header) {
  append(au, start_code, sizeof start_code);
  append(au, &header, 1);
  ++au->nal_units;
  if (h264_nal_type(header) == H264_NAL_IDR) au->idr = true;
}

/* A fragment's place: the first opens a unit, the others continue it. */
static void add_fragment(access_unit *au, const h264_payload_reader *r, const h264_nal *piece,
                         int *open_type) {
  ++au->fragments;
  int type = (int)h264_nal_type(r->nal_header);
  if (r->start && *open_type >= 0) damage(au, "FU-A start inside another fragmented unit");
  if (!r->start && *open_type < 0) damage(au, "FU-A fragment without its start");
  if (!r->start && *open_type >= 0 && *open_type != type)
    damage(au, "FU-A fragments of different unit types");
  /* FU-A fragments do not carry the unit's header byte as such, so the first one has it written
     from nal_header. */
  if (r->start) begin_unit(au, r->nal_header);
  append(au, piece->bytes, piece->length);
  *open_type = r->end ? -1 : type;
}

/* Joins one packet's payload to the unit; *open_type is the type of the
 * fragmented unit in progress, -1 when none is. */
static void add_packet(access_unit *au, ordered_list_link *link, int *open_type) {
  rtp_header h;
  h264_payload_reader r;
  h264_nal piece;
  if (!header_of(link, &h)) {
    damage(au, "RTP header does not read");
    return;
  }
  const packet *p = (const packet *)link;
  h264_payload_error error = h264_payload_open(&r, p->bytes + h.payload_offset, h.payload_length);
  if (error != H264_PAYLOAD_OK) damage(au, h264_payload_error_text(error));
  if (r.type == H264_FU_A) {
    if (h264_payload_next(&r, &piece)) add_fragment(au, &r, &piece, open_type);
    return;
  }
  if (*open_type >= 0) damage(au, "FU-A unit without its last fragment");
  if (r.type == H264_STAP_A) ++au->staps;
  while (h264_payload_next(&r, &piece)) {
    begin_unit(au, piece.bytes[0]);
    append(au, piece.bytes + 1, piece.length - 1);
  }
}

/* Takes the group's packets off the list, joining them when whole. */
static void take_group(au_buffer *b, const au_group *g, bool whole, access_unit *au) {
  int open_type = -1;
  /* Worked out before the loop frees g->last. With next_sequence 100 and a group of 100 to 102,
     next is 103, the window moves by 3 and the loop sets bits 2, 1 and 0. Missing numbers stay
     clear, so they count as late if they still come. */
  uint32_t next = g->last->weight + 1, shift = next - b->next_sequence;
  b->taken_window = !b->started || shift >= 64 ? 0 : b->taken_window << shift;
  au->first_sequence = ordered_list_peek_front(&b->packets)->weight;
  b->next_sequence = next;
  b->started = true;
  b->last_marked = g->marker;
  b->markers_seen = b->markers_seen || g->marker;
  for (unsigned i = 0; i < g->packets; ++i) {
    ordered_list_link *link = ordered_list_pop_front(&b->packets);
    if (next - 1 - link->weight < 64) b->taken_window |= 1ull << (next - 1 - link->weight);
    if (whole) add_packet(au, link, &open_type);
    ++au->packets;
    lumo_free(link);
  }
  if (whole && open_type >= 0) damage(au, "FU-A unit without its last fragment");
}

static void clear_unit(access_unit *au, uint32_t timestamp, bool marker) {
  au->length = 0;
  au->timestamp = timestamp;
  au->first_sequence = 0;
  au->packets = au->fragments = au->staps = au->nal_units = 0;
  au->idr = false;
  au->marker = marker;
  au->damage = NULL;
}

au_status au_buffer_pop(au_buffer *b, bool give_up, access_unit *au) {
  uint32_t size = ordered_list_size(&b->packets);
  if (size == 0) return AU_NONE;
  au_group g;
  find_group(b, &g);
  bool whole = !g.gap && g.ended;
  /* Before the first unit goes out, an overtaken packet can still sort in front; afterwards it
     would be refused as late. */
  bool waiting = !b->started && size < AU_START_DEPTH;
  /* A full list or a group at its limit goes out even when incomplete, or it would block the units
     behind it. */
  bool force = give_up || size >= AU_BUFFER_MAX_PACKETS || g.packets == AU_MAX_PACKETS;
  if (!force && (!whole || waiting)) return AU_NONE;
  clear_unit(au, g.timestamp, g.marker);
  if (!whole) damage(au, g.gap ? "a packet of it is missing" : "its last packet is missing");
  take_group(b, &g, whole, au);
  /* Damage may also come from add_packet, in a unit with no packet missing. */
  if (au->damage != NULL) {
    b->need_keyframe = true;
    return AU_DAMAGED;
  }
  if (au->idr) b->need_keyframe = false;
  return b->need_keyframe ? AU_SKIPPED : AU_COMPLETE;
}

/* Empties the list only; next_sequence and the other state keep their values. */
void au_buffer_clear(au_buffer *b) {
  for (ordered_list_link *link; (link = ordered_list_pop_front(&b->packets)) != NULL;)
    lumo_free(link);
}
