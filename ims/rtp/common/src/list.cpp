// The singly linked list. The walks that look for an item's predecessor
// stop at the end of the list when the item is not in it, and the operation
// then changes nothing: a caller's mistake costs it the walk, not the list.
// The search, the concatenation and the split are written once for this
// list and the ordered list (list_algorithms.h).

#include "lumo/list.h"

#include "list_algorithms.h"

namespace lumo {
namespace {

// The item whose next is item, or null when none is (item is front, is not
// in the list, or is null).
list_link *predecessor(const list_header *header, const list_link *item) {
  if (item == nullptr) return nullptr;
  list_link *walk = header->front;
  while (walk != nullptr && walk->next != item) walk = walk->next;
  return walk;
}

// True when item is one of the list's items; prev receives its predecessor
// (null for the front).
bool locate(const list_header *header, const list_link *item, list_link **prev) {
  *prev = nullptr;
  if (item == nullptr) return false;
  if (header->front == item) return true;
  *prev = predecessor(header, item);
  return *prev != nullptr;
}

}  // namespace
}  // namespace lumo

void list_init(list_header *header) { lumo::clear(header); }

void list_deinit(list_header *header) { lumo::clear(header); }

void list_push_front(list_header *header, list_link *link) {
  link->next = header->front;
  header->front = link;
  if (header->back == nullptr) header->back = link;
  header->size++;
}

void list_push_back(list_header *header, list_link *link) {
  link->next = nullptr;
  if (header->size != 0) {
    header->back->next = link;
  } else {
    header->front = link;
  }
  header->back = link;
  header->size++;
}

list_link *list_pop_front(list_header *header) {
  if (header->size == 0) return nullptr;
  list_link *item = header->front;
  header->front = item->next;
  if (header->front == nullptr) header->back = nullptr;
  header->size--;
  return item;
}

list_link *list_pop_back(list_header *header) {
  if (header->size == 0) return nullptr;
  list_link *item = header->back;
  if (header->front == item) {
    header->front = nullptr;
    header->back = nullptr;
  } else {
    list_link *prev = lumo::predecessor(header, item);
    prev->next = nullptr;
    header->back = prev;
  }
  header->size--;
  return item;
}

list_link *list_peek_front(list_header *header) { return header->front; }

list_link *list_peek_back(list_header *header) { return header->back; }

list_link *list_peek_next(list_header *, list_link *link) { return link->next; }

list_link *list_peek_prev(list_header *header, list_link *link) {
  if (header->front == link) return nullptr;
  // A null link has the back item before it, as the end of the list has.
  list_link *walk = header->front;
  while (walk != nullptr && walk->next != link) walk = walk->next;
  return walk;
}

void list_push_before(list_header *header, list_link *link, list_link *before) {
  list_link *prev;
  if (!lumo::locate(header, before, &prev)) return;
  link->next = before;
  if (prev == nullptr) {
    header->front = link;
  } else {
    prev->next = link;
  }
  header->size++;
}

void list_push_after(list_header *header, list_link *link, list_link *after) {
  link->next = after->next;
  after->next = link;
  if (header->back == after) header->back = link;
  header->size++;
}

void list_pop_item(list_header *header, list_link *link) {
  list_link *prev;
  if (!lumo::locate(header, link, &prev)) return;
  if (prev == nullptr) {
    header->front = link->next;
  } else {
    prev->next = link->next;
  }
  if (header->back == link) header->back = prev;
  header->size--;
}

list_link *list_linear_search(list_header *header, item_compare_func compare, void *param) {
  return lumo::linear_search(header, compare, param);
}

uint32_t list_size(list_header *header) { return header->size; }

int list_merge(list_header *first, list_header *second) {
  // Linking a list after itself would close it into a ring.
  if (first != second) lumo::append(first, second);
  return 0;
}

void list_split(list_header *first, list_link *link, list_header *second) {
  lumo::split(first, link, second);
}
