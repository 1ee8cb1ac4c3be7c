// Termination requests on POSIX (SIGINT, SIGTERM, SIGHUP), for the
// backend in platform-posix.cc: a request that comes while a line is being
// written takes effect once it is written, as long as its stream moves.
//
// The backend counts the Locks it holds around each line, and reports what
// each write returned on its slow path; stop-posix.cc does the rest.
#ifndef RANDECHO_PLATFORM_STOP_POSIX_H_
#define RANDECHO_PLATFORM_STOP_POSIX_H_

#include <signal.h>
#include <sys/types.h>

#include <atomic>

namespace platform {
namespace stop {

extern std::atomic<int> locks_held;
// The signal of the request that waits for the Locks, or 0.
extern volatile sig_atomic_t pending_request;

// Installs the handlers, at start; a signal that the parent ignored stays
// ignored.
void DeferTerminationRequests();

// Ends the process by the pending request's signal.
[[noreturn]] void EndByPendingRequest();

// A write to a standard stream returned `written` (bytes, or -1) while a
// request may be waiting: ends the process once the stream has stalled
// for the bound.
void WriteReturned(ssize_t written);

inline void LockEntered() { ++locks_held; }

inline void LockLeft() {
  if (--locks_held == 0 && pending_request != 0)
    EndByPendingRequest();
}

}  // namespace stop
}  // namespace platform

#endif  // RANDECHO_PLATFORM_STOP_POSIX_H_
