// The ordered list: a doubly linked list kept in order of an unsigned
// weight. Each of the four types is a pair of strict relations on weights,
// one for where a pushed item goes and one for where an item of a merged-in
// list goes; both are resolved once per call so the loops see no type.
// The search, the append and the split are written once for this list and
// the singly linked list (list_algorithms.h), each instantiated with its own
// types: an ordered header is never read as a list header.

#include "lumo/ordered_list.h"

#include <stddef.h>

#include "list_algorithms.h"
#include "lumo/list.h"

// The shared algorithms keep prev only where there is one.
static_assert(lumo::doubly_linked<ordered_list_link> && !lumo::doubly_linked<list_link>);

// Callers may rely on the first fields matching the list's records.
static_assert(offsetof(ordered_list_header, front) == offsetof(list_header, front));
static_assert(offsetof(ordered_list_header, back) == offsetof(list_header, back));
static_assert(offsetof(ordered_list_header, size) == offsetof(list_header, size));
static_assert(sizeof(ordered_list_header::size) == sizeof(list_header::size));
static_assert(sizeof(list_header) <= sizeof(ordered_list_header));
static_assert(offsetof(ordered_list_link, next) == offsetof(list_link, next));
static_assert(sizeof(list_link) <= sizeof(ordered_list_link));
#if UINTPTR_MAX == 0xFFFFFFFFu
// On the 32-bit target the records are part of the ABI.
static_assert(sizeof(list_header) == 12 && sizeof(list_link) == 4);
static_assert(sizeof(ordered_list_header) == 16 && offsetof(ordered_list_header, type) == 12);
static_assert(sizeof(ordered_list_link) == 12 && offsetof(ordered_list_link, weight) == 8);
#endif

namespace lumo {
namespace {

constexpr int32_t ascending_lifo = ORDERED_LIST_ASCENDING | ORDERED_LIST_TIE_LIFO;
constexpr int32_t ascending_fifo = ORDERED_LIST_ASCENDING | ORDERED_LIST_TIE_FIFO;
constexpr int32_t descending_lifo = ORDERED_LIST_DESCENDING | ORDERED_LIST_TIE_LIFO;
constexpr int32_t descending_fifo = ORDERED_LIST_DESCENDING | ORDERED_LIST_TIE_FIFO;

// "x goes before y" for weights. A pushed item goes before the first item
// it precedes by its type's push relation (so LIFO ties put it before its
// equals); an item of the second list of a merge goes before an item of the
// first by the merge relation, the other tie rule of the same order.
struct below {
  static bool before(uint32_t x, uint32_t y) { return x < y; }
};
struct at_most {
  static bool before(uint32_t x, uint32_t y) { return x <= y; }
};
struct above {
  static bool before(uint32_t x, uint32_t y) { return x > y; }
};
struct at_least {
  static bool before(uint32_t x, uint32_t y) { return x >= y; }
};

// The list read toward one of its ends: the end itself, the end behind,
// and the links that step toward it and back. An operation that the two
// ends mirror is written once over them.
struct toward_back {
  static ordered_list_link *&end(ordered_list_header *header) { return header->back; }
  static ordered_list_link *&far_end(ordered_list_header *header) { return header->front; }
  static ordered_list_link *&ahead(ordered_list_link *link) { return link->next; }
  static ordered_list_link *&behind(ordered_list_link *link) { return link->prev; }
};
struct toward_front {
  static ordered_list_link *&end(ordered_list_header *header) { return header->front; }
  static ordered_list_link *&far_end(ordered_list_header *header) { return header->back; }
  static ordered_list_link *&ahead(ordered_list_link *link) { return link->prev; }
  static ordered_list_link *&behind(ordered_list_link *link) { return link->next; }
};

// Inserts link next to `at`, on the side of Toward's end: after `at` toward
// the back, before it toward the front. Whether `at` is the end is read
// before any link is written, so the compiler need not reload the header.
template <class Toward>
void insert_beside(ordered_list_header *header, ordered_list_link *link, ordered_list_link *at) {
  const bool at_end = Toward::end(header) == at;
  Toward::ahead(link) = Toward::ahead(at);
  Toward::behind(link) = at;
  Toward::ahead(at) = link;
  if (at_end) {
    Toward::end(header) = link;
  } else {
    Toward::behind(Toward::ahead(link)) = link;
  }
  header->size++;
}

void insert_after(ordered_list_header *header, ordered_list_link *link, ordered_list_link *after) {
  insert_beside<toward_back>(header, link, after);
}

void insert_before(ordered_list_header *header, ordered_list_link *link,
                   ordered_list_link *before) {
  insert_beside<toward_front>(header, link, before);
}

// Removes and returns the item at Toward's end, or null when the list is
// empty; the item's own links are left as they were.
template <class Toward>
ordered_list_link *pop_end(ordered_list_header *header) {
  if (header->size == 0) return nullptr;
  ordered_list_link *item = Toward::end(header);
  Toward::end(header) = Toward::behind(item);
  if (Toward::end(header) != nullptr) {
    Toward::ahead(Toward::end(header)) = nullptr;
  } else {
    Toward::far_end(header) = nullptr;
  }
  header->size--;
  return item;
}

// The item goes after back unless it precedes back; failing that test
// makes back the last stop of the walk, so the walk always ends at an item.
template <class Push>
void push_in_order(ordered_list_header *header, ordered_list_link *link) {
  const uint32_t weight = link->weight;
  if (!Push::before(weight, header->back->weight)) {
    insert_after(header, link, header->back);
    return;
  }
  ordered_list_link *walk = header->front;
  while (!Push::before(weight, walk->weight)) walk = walk->next;
  insert_before(header, link, walk);
}

void swap(ordered_list_header *first, ordered_list_header *second) {
  const ordered_list_header held = *first;
  *first = *second;
  *second = held;
}

// Both lists non-empty and of one type whose merge relation is Merge.
template <class Merge>
void merge_in_order(ordered_list_header *a, ordered_list_header *b) {
  if (!Merge::before(b->front->weight, a->back->weight)) {
    append(a, b);
    return;
  }
  if (Merge::before(b->back->weight, a->front->weight)) {
    swap(a, b);
    append(a, b);
    return;
  }
  // The ends and their weights live in locals: the links the loop writes
  // have the headers' type, so the compiler would reload them after every
  // store. Weights never change here.
  ordered_list_link *const a_back = a->back;
  ordered_list_link *const b_back = b->back;
  const uint32_t a_back_weight = a_back->weight;
  const uint32_t b_back_weight = b_back->weight;
  ordered_list_link *b_front = b->front;
  ordered_list_link *cursor = a->front;
  // a_back never moves: every run goes in before an item of a, and since
  // b_front goes before a_back the cursor stops there at the latest.
  uint32_t front_weight = b_front->weight;
  bool b_left = true;  // b is not empty yet
  while (b_left && Merge::before(front_weight, a_back_weight)) {
    while (!Merge::before(front_weight, cursor->weight)) cursor = cursor->next;
    const uint32_t cursor_weight = cursor->weight;
    ordered_list_link *const first = b_front;
    ordered_list_link *last = b_back;
    if (Merge::before(b_back_weight, cursor_weight)) {
      b_left = false;  // the run is the whole of b
    } else {
      // b_back does not go before the cursor, so the run ends ahead of it.
      last = first;
      ordered_list_link *after = last->next;
      uint32_t after_weight = after->weight;
      while (Merge::before(after_weight, cursor_weight)) {
        last = after;
        after = after->next;
        after_weight = after->weight;
      }
      b_front = after;
      front_weight = after_weight;
      b_front->prev = nullptr;
    }
    ordered_list_link *const before_cursor = cursor->prev;
    first->prev = before_cursor;
    if (before_cursor != nullptr) {
      before_cursor->next = first;
    } else {
      a->front = first;
    }
    last->next = cursor;
    cursor->prev = last;
    // A run that is not the whole of b ended because b_front does not go
    // before the cursor, so the cursor's next test would fail: take its
    // step now. At a_back the loop ends here anyway (b_front then does not
    // go before a_back), so the null it steps to is never read.
    cursor = cursor->next;
  }
  if (b_left) {
    a_back->next = b_front;
    b_front->prev = a_back;
    a->back = b_back;
  }
  a->size += b->size;
  clear(b);
}

}  // namespace
}  // namespace lumo

void ordered_list_init(ordered_list_header *header, int32_t order, int32_t tie) {
  lumo::clear(header);
  header->type = order | tie;
}

void ordered_list_deinit(ordered_list_header *) {}

void ordered_list_push(ordered_list_header *header, ordered_list_link *link, uint32_t weight) {
  link->weight = weight;
  if (header->size == 0) {
    link->next = nullptr;
    link->prev = nullptr;
    header->front = link;
    header->back = link;
    header->size = 1;
    return;
  }
  switch (header->type) {
    case lumo::ascending_lifo: lumo::push_in_order<lumo::at_most>(header, link); break;
    case lumo::ascending_fifo: lumo::push_in_order<lumo::below>(header, link); break;
    case lumo::descending_lifo: lumo::push_in_order<lumo::at_least>(header, link); break;
    case lumo::descending_fifo: lumo::push_in_order<lumo::above>(header, link); break;
    default: break;  // an unknown order places nothing
  }
}

void ordered_list_push_after(ordered_list_header *header, ordered_list_link *link,
                             ordered_list_link *after) {
  lumo::insert_after(header, link, after);
}

void ordered_list_push_after_external(ordered_list_header *header, ordered_list_link *link,
                                      ordered_list_link *after) {
  lumo::insert_after(header, link, after);
}

void ordered_list_push_before(ordered_list_header *header, ordered_list_link *link,
                              ordered_list_link *before) {
  lumo::insert_before(header, link, before);
}

ordered_list_link *ordered_list_pop_front(ordered_list_header *header) {
  return lumo::pop_end<lumo::toward_front>(header);
}

ordered_list_link *ordered_list_pop_back(ordered_list_header *header) {
  return lumo::pop_end<lumo::toward_back>(header);
}

void ordered_list_pop_item(ordered_list_header *header, ordered_list_link *link) {
  if (header->front == link) {
    header->front = link->next;
  } else {
    link->prev->next = link->next;
  }
  if (header->back == link) {
    header->back = link->prev;
  } else {
    link->next->prev = link->prev;
  }
  header->size--;
}

ordered_list_link *ordered_list_peek_front(ordered_list_header *header) { return header->front; }

ordered_list_link *ordered_list_peek_back(ordered_list_header *header) { return header->back; }

ordered_list_link *ordered_list_peek_next(ordered_list_header *, ordered_list_link *link) {
  return link->next;
}

ordered_list_link *ordered_list_peek_prev(ordered_list_header *, ordered_list_link *link) {
  return link->prev;
}

uint32_t ordered_list_size(ordered_list_header *header) { return header->size; }

ordered_list_link *ordered_list_linear_search(ordered_list_header *header,
                                              item_compare_func compare, void *param) {
  return lumo::linear_search(header, compare, param);
}

int ordered_list_append(ordered_list_header *first, ordered_list_header *second) {
  // Appending a list to itself would close it into a ring.
  if (first != second) lumo::append(first, second);
  return 0;
}

int32_t ordered_list_merge(ordered_list_header *first, ordered_list_header *second) {
  if (first->size == 0) {
    first->front = second->front;
    first->back = second->back;
    first->size = second->size;
    if (first != second) lumo::clear(second);
    return 0;
  }
  if (second->size == 0) return 0;
  // A list merged into itself would be relinked through itself.
  if (first == second) return first->type;
  if (first->type != second->type) return first->type;
  switch (first->type) {
    case lumo::ascending_lifo: lumo::merge_in_order<lumo::below>(first, second); break;
    case lumo::ascending_fifo: lumo::merge_in_order<lumo::at_most>(first, second); break;
    case lumo::descending_lifo: lumo::merge_in_order<lumo::above>(first, second); break;
    case lumo::descending_fifo: lumo::merge_in_order<lumo::at_least>(first, second); break;
    default: return first->type;
  }
  return 0;
}

void ordered_list_split(ordered_list_header *first, ordered_list_link *link,
                        ordered_list_header *second) {
  // The split walks along next to count, and leaves both types alone.
  lumo::split(first, link, second);
}

void ordered_list_swap(ordered_list_header *first, ordered_list_header *second) {
  lumo::swap(first, second);
}
