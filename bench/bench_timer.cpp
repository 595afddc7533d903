// The timer service against its peers, in one run:
//
// 1. Lateness from the expiry of a 1-5 ms one-shot timer (read back from the
//    armed timer) to the entry of its callback, for the library, for the floor of its design (a
//    bare SIGEV_SIGNAL timer whose handler only posts a semaphore that a waiting thread takes), for
//    that floor replacing its POSIX timer at every arming as the service does, and for a timerfd +
//    epoll thread. They take turns, one expiry at a time in a random order, so they see the same
//    machine.
// 2. Capacity: 40 handles re-armed every 1 ms from their own callbacks; every
//    arming and every callback is counted, so a lost expiry shows.
// 3. The cost of arming and cancelling: lumo_timer_start followed by
//    lumo_timer_check_and_cancel_timer against timerfd_settime arming and
//    disarming (Google Benchmark).
//
// Usage: bench_timer [--expiries=N] [--capacity-seconds=S] [benchmark flags]

#include <benchmark/benchmark.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "lumo/rtp_timer.h"
#include "median_reporter.h"

namespace {

int64_t now_ns();

// Sleeps the whole time: the timers' signals cut plain sleeps short.
void sleep_for(double seconds) {
  const int64_t until = now_ns() + static_cast<int64_t>(seconds * 1e9);
  struct timespec deadline = {static_cast<time_t>(until / 1000000000),
                              static_cast<long>(until % 1000000000)};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

int64_t now_ns() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct itimerspec one_shot(int32_t ms) {
  struct itimerspec setting;
  memset(&setting, 0, sizeof setting);
  setting.it_value.tv_sec = ms / 1000;
  setting.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return setting;
}

// One expiry in flight per mechanism: the waker stamps the time and posts.
struct expiry {
  sem_t done;
  std::atomic<int64_t> woke{0};
  expiry() { sem_init(&done, 0, 0); }
  void wake() {
    woke.store(now_ns(), std::memory_order_relaxed);
    sem_post(&done);
  }
};

// --- the library ------------------------------------------------------------

expiry library_expiry;
void library_callback(void *) { library_expiry.wake(); }

// --- the floor: a bare signal timer, a handler that posts, a waiting thread ----

sem_t floor_signalled;
expiry floor_expiry;
void floor_handler(int, siginfo_t *, void *) { sem_post(&floor_signalled); }
void *floor_waiter(void *) {
  for (;;) {
    while (sem_wait(&floor_signalled) != 0) {
    }
    floor_expiry.wake();
  }
  return nullptr;
}

// --- timerfd + epoll ------------------------------------------------------------

int timer_fd = -1;
expiry timerfd_expiry;
void *timerfd_waiter(void *) {
  const int poller = epoll_create1(0);
  struct epoll_event event;
  memset(&event, 0, sizeof event);
  event.events = EPOLLIN;
  epoll_ctl(poller, EPOLL_CTL_ADD, timer_fd, &event);
  for (;;) {
    struct epoll_event ready;
    if (epoll_wait(poller, &ready, 1, -1) != 1) continue;
    uint64_t count;
    if (read(timer_fd, &count, sizeof count) == sizeof count) timerfd_expiry.wake();
  }
  return nullptr;
}

// --- lateness ---------------------------------------------------------------------

struct summary {
  int64_t p50, p99, max;
};

summary summarise(std::vector<int64_t> lateness) {
  std::sort(lateness.begin(), lateness.end());
  const size_t n = lateness.size();
  return {lateness[n / 2], lateness[n * 99 / 100], lateness[n - 1]};
}

// The time left on a POSIX timer or a timerfd just armed, in nanoseconds.
int64_t remaining_ns(const struct itimerspec &left) {
  return left.it_value.tv_sec * 1000000000LL + left.it_value.tv_nsec;
}

int64_t remaining_ns(timer_t timer) {
  struct itimerspec left;
  timer_gettime(timer, &left);
  return remaining_ns(left);
}

int64_t remaining_ns_of_fd(int fd) {
  struct itimerspec left;
  timerfd_gettime(fd, &left);
  return remaining_ns(left);
}

// Arms, waits and returns how late the waker ran after the expiry. The due
// time is read back from the armed timer itself, so the cost of arming (a
// fresh POSIX timer for every start of the service) counts as what it is,
// time before the expiry, not lateness after it.
template <class Arm>
int64_t one_lateness(expiry &e, int32_t ms, Arm arm) {
  const int64_t left = arm(ms);
  const int64_t due = now_ns() + left;
  struct timespec limit;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 5;
  int waited;
  while ((waited = sem_timedwait(&e.done, &limit)) != 0 && errno == EINTR) {
  }
  if (waited != 0) {
    fprintf(stderr, "an expiry never arrived\n");
    exit(1);
  }
  return e.woke.load(std::memory_order_relaxed) - due;
}

void measure_lateness(int expiries) {
  const int16_t handle = lumo_timer_alloc(library_callback, nullptr);

  // The floor's signal is one the library does not use.
  const int floor_signal = SIGRTMIN + 1;
  sem_init(&floor_signalled, 0, 0);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = floor_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(floor_signal, &action, nullptr);
  struct sigevent event;
  memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = floor_signal;
  timer_t floor_timer;
  if (timer_create(CLOCK_REALTIME, &event, &floor_timer) != 0) {
    perror("timer_create");
    exit(1);
  }
  pthread_t thread;
  pthread_create(&thread, nullptr, floor_waiter, nullptr);

  timer_fd = timerfd_create(CLOCK_REALTIME, 0);
  pthread_create(&thread, nullptr, timerfd_waiter, nullptr);

  // Each round measures the four in a fresh random order: the one measured
  // first after another's wake-up would otherwise pay for it.
  std::mt19937 random(7);
  std::vector<int64_t> library, floor, replaced, timerfd;
  int order[] = {0, 1, 2, 3};
  for (int i = 0; i < expiries; ++i) {
    const auto ms = static_cast<int32_t>(1 + random() % 5);
    std::shuffle(std::begin(order), std::end(order), random);
    for (const int which : order) {
      switch (which) {
        case 0:
          library.push_back(one_lateness(library_expiry, ms, [&](int32_t d) {
            if (lumo_timer_start(handle, d) != 0) {
              fprintf(stderr, "lumo_timer_start failed\n");
              exit(1);
            }
            return remaining_ns(pTimerStruct_rtp[handle].timer_id);
          }));
          break;
        case 1:
          floor.push_back(one_lateness(floor_expiry, ms, [&](int32_t d) {
            const struct itimerspec setting = one_shot(d);
            timer_settime(floor_timer, 0, &setting, nullptr);
            return remaining_ns(floor_timer);
          }));
          break;
        case 2:
          // The same floor replacing its POSIX timer at every arming, as a
          // start of the service must.
          replaced.push_back(one_lateness(floor_expiry, ms, [&](int32_t d) {
            const struct itimerspec setting = one_shot(d);
            timer_delete(floor_timer);
            timer_create(CLOCK_REALTIME, &event, &floor_timer);
            timer_settime(floor_timer, 0, &setting, nullptr);
            return remaining_ns(floor_timer);
          }));
          break;
        default:
          timerfd.push_back(one_lateness(timerfd_expiry, ms, [&](int32_t d) {
            const struct itimerspec setting = one_shot(d);
            timerfd_settime(timer_fd, 0, &setting, nullptr);
            return remaining_ns_of_fd(timer_fd);
          }));
      }
    }
  }
  lumo_timer_free(handle);

  const summary lib = summarise(library), flo = summarise(floor), rep = summarise(replaced),
                tfd = summarise(timerfd);
  printf("Lateness after the due time, %d expiries of 1-5 ms timers each (microseconds)\n",
         expiries);
  printf("  %-22s %9s %9s %9s\n", "", "p50", "p99", "max");
  const auto row = [](const char *name, const summary &s) {
    printf("  %-22s %9.1f %9.1f %9.1f\n", name, s.p50 / 1e3, s.p99 / 1e3, s.max / 1e3);
  };
  row("library", lib);
  row("floor (signal + sem)", flo);
  row("floor, timer replaced", rep);
  row("timerfd + epoll", tfd);
  printf("  library / floor:   p50 %.2fx (goal <= 1.10)   p99 %.2fx (goal <= 1.25)\n",
         double(lib.p50) / double(flo.p50), double(lib.p99) / double(flo.p99));
  printf("  library / floor, timer replaced: p50 %.2fx   p99 %.2fx\n",
         double(lib.p50) / double(rep.p50), double(lib.p99) / double(rep.p99));
  printf("  library / timerfd: p50 %.2fx   p99 %.2fx\n\n", double(lib.p50) / double(tfd.p50),
         double(lib.p99) / double(tfd.p99));
}

// --- capacity ---------------------------------------------------------------------

struct chain {
  int16_t handle = -1;
  std::atomic<long> armed{0};
  std::atomic<long> called{0};
};
std::atomic<bool> capacity_running{true};

void rearm(void *argument) {
  auto *c = static_cast<chain *>(argument);
  c->called.fetch_add(1, std::memory_order_relaxed);
  if (!capacity_running.load(std::memory_order_relaxed)) return;
  if (lumo_timer_start(c->handle, 1) == 0) c->armed.fetch_add(1, std::memory_order_relaxed);
}

// All forty first armed together, or spread over the first millisecond.
void measure_capacity(double seconds, bool spread) {
  static chain chains[LUMO_TIMER_MAX_HANDLES];
  capacity_running = true;
  for (chain &c : chains) {
    c.armed = 0;
    c.called = 0;
    c.handle = lumo_timer_alloc(rearm, &c);
  }
  const int64_t start = now_ns();
  for (chain &c : chains) {
    if (lumo_timer_start(c.handle, 1) == 0) c.armed.fetch_add(1);
    if (spread) sleep_for(1e-3 / LUMO_TIMER_MAX_HANDLES);
  }
  sleep_for(seconds);
  capacity_running = false;
  sleep_for(0.1);  // the last armings expire and are called
  const double elapsed = double(now_ns() - start) / 1e9;

  long armed = 0, called = 0, stopped = 0;
  for (chain &c : chains) {
    const long a = c.armed.load(), k = c.called.load();
    armed += a;
    called += k;
    if (a != k) ++stopped;
    lumo_timer_free(c.handle);
  }
  printf("Capacity: 40 handles re-armed every 1 ms from their callbacks for %.1f s, %s\n", seconds,
         spread ? "first armings spread over 1 ms" : "first armed together");
  printf(
      "  armings %ld, callbacks %ld (%.0f per second), lost expiries %ld, handles stopped %ld\n\n",
      armed, called, double(called) / elapsed, armed - called, stopped);
}

// --- the cost of arming and cancelling ------------------------------------------

void BM_library_start_cancel(benchmark::State &state) {
  const int16_t handle = lumo_timer_alloc(library_callback, nullptr);
  for (auto _ : state) {
    lumo_timer_start(handle, 1000000);
    lumo_timer_check_and_cancel_timer(handle);
  }
  lumo_timer_free(handle);
}
BENCHMARK(BM_library_start_cancel);

void BM_timerfd_arm_disarm(benchmark::State &state) {
  const int fd = timerfd_create(CLOCK_REALTIME, 0);
  const struct itimerspec arm = one_shot(1000000), disarm = one_shot(0);
  for (auto _ : state) {
    timerfd_settime(fd, 0, &arm, nullptr);
    timerfd_settime(fd, 0, &disarm, nullptr);
  }
  close(fd);
}
BENCHMARK(BM_timerfd_arm_disarm);

void BM_timerfd_arm(benchmark::State &state) {
  const int fd = timerfd_create(CLOCK_REALTIME, 0);
  const struct itimerspec arm = one_shot(1000000);
  for (auto _ : state) timerfd_settime(fd, 0, &arm, nullptr);
  close(fd);
}
BENCHMARK(BM_timerfd_arm);

bool take_option(const char *arg, const char *name, double *value) {
  const size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = atof(arg + n + 1);
  return true;
}

// The ratios printed after the runs.
void print_ratios(const lumo_bench::median_reporter &reporter) {
  lumo_bench::print_ratio(reporter, "lumo_timer_start + cancel / timerfd arm + disarm",
                          "BM_library_start_cancel", "BM_timerfd_arm_disarm");
  lumo_bench::print_ratio(reporter, "lumo_timer_start + cancel / one timerfd_settime",
                          "BM_library_start_cancel", "BM_timerfd_arm");
}

}  // namespace

int main(int argc, char **argv) {
  double expiries = 2000, capacity_seconds = 10;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (take_option(argv[i], "--expiries", &expiries)) continue;
    if (take_option(argv[i], "--capacity-seconds", &capacity_seconds)) continue;
    argv[kept++] = argv[i];
  }
  argc = kept;

  lumo_rtp_timer_init();
  measure_lateness(static_cast<int>(expiries));
  measure_capacity(capacity_seconds, false);
  measure_capacity(capacity_seconds, true);

  return lumo_bench::run_and_print_ratios(argc, argv, print_ratios);
}
