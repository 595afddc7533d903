// Driving the timer service from a test: bounded waits, and expiries
// delivered by calling the handler with the signal information the system
// would give. Shared by the timer suites.
#ifndef LUMO_TESTS_TIMER_DRIVER_H
#define LUMO_TESTS_TIMER_DRIVER_H

#include <signal.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "lumo/rtp_timer.h"

namespace lumo_test {

// How long any wait of a timer test may take before it counts as a hang.
inline constexpr std::chrono::seconds wait_limit{10};

// Polls done() every millisecond; false once wait_limit has passed.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the system would deliver for an expiry of the handle's timer.
inline void deliver(int32_t handle, int signal = SIGRTMAX - 1) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_value.sival_ptr = &pTimerStruct_rtp[handle];
  lumo_rtp_handle_timer_CallBack(signal, &info, nullptr);
}

}  // namespace lumo_test

#endif  // LUMO_TESTS_TIMER_DRIVER_H
