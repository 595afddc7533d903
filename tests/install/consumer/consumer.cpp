// A C++ program built against the installed library: every public header,
// the queue and the ordered list over the program's own items, Base64 and
// the little-endian word copy.
#include <lumo/base64.h>
#include <lumo/bit_copy.h>
#include <lumo/bit_pack.h>
#include <lumo/container_types.h>
#include <lumo/diag.h>
#include <lumo/export.h>
#include <lumo/helpers.h>
#include <lumo/list.h>
#include <lumo/ordered_list.h>
#include <lumo/queue.h>
#include <lumo/qword.h>
#include <lumo/rtp_timer.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;

void expect(bool condition, const char *what) {
  if (condition) return;
  std::fprintf(stderr, "consumer_cpp: %s\n", what);
  ++failures;
}

struct queued_item {
  queue_link link;  // first member: a pointer to the link is a pointer to the item
  int value;
};

struct weighted_item {
  ordered_list_link link;
  int value;
};

}  // namespace

int main() {
  std::vector<queued_item> items(3);
  queue_header queue;
  q_init(&queue);
  for (int i = 0; i < 3; ++i) {
    items[i].value = i;
    q_put(&queue, q_link(nullptr, &items[i].link));
  }
  expect(q_cnt(&queue) == 3, "q_cnt");
  auto *first = reinterpret_cast<queued_item *>(q_get(&queue));
  expect(first != nullptr && first->value == 0, "q_get order");

  std::vector<weighted_item> weighted(3);
  ordered_list_header list;
  ordered_list_init(&list, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
  const uint32_t weights[3] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) ordered_list_push(&list, &weighted[i].link, weights[i]);
  expect(ordered_list_peek_front(&list)->weight == 10, "ordered_list_push order");

  uint8_t decoded[8] = {};
  expect(DecodeBase64("QUJD", decoded) == 3 && std::memcmp(decoded, "ABC", 3) == 0, "DecodeBase64");

  // Two little-endian words 0x1234, 0x5678 read as the bit stream 12 34 56 78.
  const uint8_t words[4] = {0x34, 0x12, 0x78, 0x56};
  uint8_t stream[4] = {};
  b_copy_litend_to_bigend_word(words, 0, stream, 0, 32);
  expect(stream[0] == 0x12 && stream[3] == 0x78, "b_copy_litend_to_bigend_word");

  if (failures == 0) std::printf("consumer_cpp: ok\n");
  return failures == 0 ? 0 : 1;
}
