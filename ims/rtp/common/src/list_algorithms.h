// The algorithms the singly linked list and the ordered list share, written
// once over the fields their records have in common: a header with front,
// back and size, and a link with next (and, in the ordered list, prev).
// Each family instantiates them with its own header and link types, so a
// header is only ever read and written through its own type; an optimiser
// that assumes as much (strict aliasing) sees nothing to get wrong.
#ifndef LUMO_LIST_ALGORITHMS_H
#define LUMO_LIST_ALGORITHMS_H

#include <stdint.h>

#include <type_traits>

#include "lumo/container_types.h"

namespace lumo {

// A link that also knows its predecessor.
template <class Link>
concept doubly_linked = requires(Link *link) {
  link->prev;
};

template <class Header>
using link_type = std::remove_pointer_t<decltype(Header::front)>;

template <class Header>
void clear(Header *header) {
  header->front = nullptr;
  header->back = nullptr;
  header->size = 0;
}

// Moves every item of second after those of first, whatever they hold, and
// leaves second empty. The two headers must differ.
template <class Header>
void append(Header *first, Header *second) {
  if (second->size != 0) {
    link_type<Header> *const tail = first->size != 0 ? first->back : nullptr;
    if (tail != nullptr) {
      tail->next = second->front;
    } else {
      first->front = second->front;
    }
    if constexpr (doubly_linked<link_type<Header>>) second->front->prev = tail;
    first->back = second->back;
    first->size += second->size;
  }
  clear(second);
}

// The first item from the front for which compare returns non-zero, or null.
template <class Header>
link_type<Header> *linear_search(const Header *header, item_compare_func compare, void *param) {
  link_type<Header> *walk = header->front;
  while (walk != nullptr && compare(walk, param) == 0) walk = walk->next;
  return walk;
}

// Moves link and every item after it into second, overwriting what second
// held; first keeps the items before link, counted by one walk from the
// front that also finds link's predecessor. Returns false, having changed
// nothing, when link is null or not in first, or second is first.
template <class Header>
bool split(Header *first, link_type<Header> *link, Header *second) {
  if (first == second || link == nullptr) return false;
  link_type<Header> *prev = nullptr;
  uint32_t count = 0;
  if (first->front != link) {
    link_type<Header> *walk = first->front;
    count = 1;
    while (walk != nullptr && walk->next != link) {
      walk = walk->next;
      count++;
    }
    if (walk == nullptr) return false;
    prev = walk;
  }
  if (prev == nullptr) {
    first->front = nullptr;
  } else {
    prev->next = nullptr;
  }
  if constexpr (doubly_linked<link_type<Header>>) link->prev = nullptr;
  second->front = link;
  second->back = first->back;
  second->size = first->size - count;
  first->back = prev;
  first->size = count;
  return true;
}

}  // namespace lumo

#endif  // LUMO_LIST_ALGORITHMS_H
