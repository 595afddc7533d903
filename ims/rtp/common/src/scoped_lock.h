// Holds a POSIX mutex for one scope: the timer registry's timer_del_mutex
// and the queues' interrupt_mutex are both taken this way.
#ifndef LUMO_SRC_SCOPED_LOCK_H
#define LUMO_SRC_SCOPED_LOCK_H

#include <pthread.h>

namespace lumo {

class scoped_lock {
 public:
  explicit scoped_lock(pthread_mutex_t &mutex) : held(mutex) { pthread_mutex_lock(&held); }
  ~scoped_lock() { pthread_mutex_unlock(&held); }
  scoped_lock(const scoped_lock &) = delete;
  scoped_lock &operator=(const scoped_lock &) = delete;

 private:
  pthread_mutex_t &held;
};

}  // namespace lumo

#endif  // LUMO_SRC_SCOPED_LOCK_H
