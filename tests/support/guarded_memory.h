// Memory placed against inaccessible pages, for tests that must prove a call
// touches nothing beyond the bytes it was given.
//
// A guarded_memory maps three stretches of whole pages: one inaccessible
// page, the usable pages, and one more inaccessible page. A run that starts
// at begin() faults on any access before its first byte; a run laid out with
// tail(n) or tail_array<T>(count) ends on the last usable byte and faults on
// any access past it. inaccessible(offset) is an address inside the high
// guard page, for a pointer that must never be followed. The usable pages
// can be made read-only to prove that a call only reads them. The mapping is
// released when the object goes.
//
// Each object costs four system calls (mmap, two mprotect, munmap) and
// usable + 2 pages of address space.
//
// Needs no test framework. A failed mmap or mprotect is written to stderr
// and shows in ok(); every accessor then returns nullptr, so a caller that
// does not check faults at its first use instead of touching stray memory.
#ifndef LUMO_TESTS_GUARDED_MEMORY_H
#define LUMO_TESTS_GUARDED_MEMORY_H

#include <stddef.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <type_traits>

namespace lumo_test {

class guarded_memory {
 public:
  // At least `usable` bytes, rounded up to whole pages (one page at the
  // least), between the two inaccessible pages.
  explicit guarded_memory(size_t usable = 1) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = usable == 0 ? page_ : (usable + page_ - 1) / page_ * page_;
    void *map = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      perror("guarded_memory: mmap");
      return;
    }
    base_ = static_cast<unsigned char *>(map);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0)
      perror("guarded_memory: mprotect");
    else
      ok_ = true;
  }
  ~guarded_memory() {
    if (base_ != nullptr) munmap(base_, usable_ + 2 * page_);
  }
  guarded_memory(const guarded_memory &) = delete;
  guarded_memory &operator=(const guarded_memory &) = delete;

  // Whether both guard pages are in place.
  bool ok() const { return ok_; }
  size_t page_size() const { return page_; }
  // The usable bytes: a whole number of pages.
  size_t size() const { return usable_; }

  // The first usable byte, right after the low guard page.
  unsigned char *begin() const { return ok_ ? base_ + page_ : nullptr; }
  // One past the last usable byte: the first byte of the high guard page.
  unsigned char *end() const { return ok_ ? base_ + page_ + usable_ : nullptr; }

  // The start of the last n usable bytes: a run of n bytes ending right
  // before the high guard page. nullptr if n exceeds size().
  unsigned char *tail(size_t n) const { return ok_ && n <= usable_ ? end() - n : nullptr; }

  // `count` value-initialised objects of T, the last one ending right before
  // the high guard page. They are never destroyed, so T must not need it.
  // The usable size is a whole number of pages, so the array stays aligned
  // for any T whose alignment divides its size.
  template <class T>
  T *tail_array(size_t count) const {
    static_assert(std::is_trivially_destructible_v<T>, "the objects are never destroyed");
    unsigned char *at = count <= usable_ / sizeof(T) ? tail(count * sizeof(T)) : nullptr;
    if (at == nullptr) return nullptr;
    T *first = reinterpret_cast<T *>(at);
    for (size_t i = 0; i < count; i++) new (first + i) T{};
    return first;
  }

  // An address `offset` bytes into the high guard page: reading or writing
  // it faults.
  unsigned char *inaccessible(size_t offset = 0) const {
    return ok_ && offset < page_ ? end() + offset : nullptr;
  }

  // Makes the usable pages read-only (true) or read-write again (false).
  bool read_only(bool on) const {
    return ok_ && mprotect(begin(), usable_, on ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
  }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  unsigned char *base_ = nullptr;
  bool ok_ = false;
};

// The memory of a container test: a pool of `count` items and two container
// headers, each array ending where an inaccessible page begins, so that a
// write past the last item or the second header faults. poison() is an item
// inside the page after the pool, for a link that must never be followed.
template <class Item, class Header>
struct guarded_pool {
  explicit guarded_pool(size_t count)
      : item_pages(count * sizeof(Item)),
        header_pages(2 * sizeof(Header)),
        items(item_pages.tail_array<Item>(count)),
        headers(header_pages.tail_array<Header>(2)) {}

  Item *poison() const { return reinterpret_cast<Item *>(item_pages.inaccessible(64)); }

  guarded_memory item_pages;
  guarded_memory header_pages;
  Item *const items;
  Header *const headers;
};

}  // namespace lumo_test

#endif  // LUMO_TESTS_GUARDED_MEMORY_H
