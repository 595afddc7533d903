/*
 * receive_path.c - the call's network thread and receiving thread, for
 * both media.
 */
#include "receive_path.h"

#include <string.h>

#include "lumo/helpers.h"

enum {
  WAIT_MS = 20, /* the longest the thread waits for a packet between looks at the clock */
};

/* Runs until stop is set or the media report their end. A wait that brings no packet still reaches
   the poll below, so the clocks are looked at on a silent network too. */
static void *receive_main(void *argument) {
  receive_path *path = argument;
  while (!atomic_load(&path->stop)) {
    packet *p = network_next(&path->net, WAIT_MS);
    int64_t now = monotonic_ns();
    if (p != NULL && path->audio != NULL && p->stream == path->audio_stream) {
      receiver_packet(path->audio, p, now);
      lumo_free(p);
      /* Gives the packet's place in the queue's bound back, once it has been dealt with. */
      network_taken(&path->net);
    } else if (p != NULL) {
      video_stream_hand(path->video, p); /* counted until the video's thread takes it */
    }
    /* With both media the voice alone decides when the call ends. */
    bool going =
        path->audio != NULL ? receiver_poll(path->audio, now) : !video_stream_over(path->video);
    if (!going) break;
  }
  /* Reached after a stop as well as after a normal end, so both media are closed down either way. */
  if (path->audio != NULL) receiver_end(path->audio);
  if (path->video != NULL) video_stream_stop(path->video);
  return NULL;
}

bool receive_path_start(receive_path *path, receiver *audio, video_stream *video, double idle_s,
                        capture *received) {
  memset(path, 0, sizeof *path);
  path->audio = audio;
  path->video = video;
  path->idle_ns = (int64_t)(idle_s * 1e9);
  atomic_init(&path->stop, false);
  /* Stream numbers follow the order of this array: voice 0 and video 1, or 0 for a medium on its
     own. */
  udp_pair *pairs[NETWORK_MAX_STREAMS];
  unsigned streams = 0;
  if (audio != NULL) {
    path->audio_stream = streams;
    pairs[streams++] = &audio->pair;
  }
  if (video != NULL) {
    path->video_stream = streams;
    pairs[streams++] = &video->rx;
  }
  if (!network_start(&path->net, pairs, streams, received)) return false;
  if (video != NULL && !video_stream_run(video, &path->net, idle_s)) {
    network_stop(&path->net);
    return false;
  }
  /* On failure, what already runs is stopped in reverse order. */
  if (pthread_create(&path->thread, NULL, receive_main, path) != 0) {
    if (video != NULL) video_stream_stop(video);
    network_stop(&path->net);
    return false;
  }
  path->running = true;
  return true;
}

void receive_path_wait(receive_path *path, bool stop) {
  if (!path->running) return;
  if (stop) atomic_store(&path->stop, true);
  /* The thread takes packets from the network, so it is joined before the network stops. The
     overflow counts are read after both. */
  pthread_join(path->thread, NULL);
  network_stop(&path->net);
  path->running = false;
  if (path->audio != NULL)
    path->audio->overflow = atomic_load(&path->net.overflow[path->audio_stream]);
  if (path->video != NULL)
    path->video->overflow = atomic_load(&path->net.overflow[path->video_stream]);
}
