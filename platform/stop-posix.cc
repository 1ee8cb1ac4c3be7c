// Termination requests on POSIX: how one waits for the line in progress.
//
// A request (SIGINT, SIGTERM, SIGHUP) that comes while no Lock is held
// ends the process at once, by its signal.  One that comes while a Lock is
// held, a line being written, is noted, and ticks start: SIGALRM every
// 0.2 s interrupts the write in progress (no handler here restarts a
// system call), so the write loop sees each interval end and asks whether
// the stream moved in it:
//
//   request         tick            tick
//      |--- 0.2 s ----|--- 0.2 s ----|
//       moved? no       moved? no     -> ends by the request's signal
//
// It moved when a write call took bytes, or when the bytes still queued
// for the reader of stdout or stderr changed: the reader took some.  A
// blocked write returns what it took only when a page of a pipe frees,
// which takes a slow reader long; the queue shows each read at once.  The
// bytes that the write in progress reports first are left out: it may have
// taken them before the request.  So a reader that takes any byte in every
// interval keeps the line going, except through a pseudo-terminal: its
// queue reads 0, and a write to it takes bytes only in steps of about
// 3.5 KiB, so its reader must take a step in every two intervals.  A
// stream that takes nothing after the request ends the process 0.4 s after
// it, and one that stops later at the end of the second interval after the
// one of its last byte: 0.4 to 0.6 s after that byte.
//
// Copies of one request: a request within 100 ms of the first is the same
// one (GNU timeout signals the child, then its whole group; a wrapper
// forwards a Ctrl+C that the terminal sent to the child as well).  A later
// one ends the process at once.
//
// Time spent stopped (SIGSTOP, SIGTSTP) is not the reader's: an interval
// that lasted longer than its ticks, by half a tick or more, starts again.
//
// SIGALRM may be blocked by the parent (the mask is inherited): the first
// request unblocks it in the mask that its handler returns to.
#include "platform/stop-posix.h"

#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {
namespace stop {

std::atomic<int> locks_held;
volatile sig_atomic_t pending_request;

namespace {

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

const int64_t kTickNs = 200000000;
const int kStalledTicksToEnd = 2;
const int64_t kSameRequestNs = 100000000;

// The streams whose queues show a reader's progress.
const int kStreams[] = {STDOUT_FILENO, STDERR_FILENO};
const int kStreamCount = 2;

// Set by the first request's handler, read by the write loop.
int64_t request_time;
unsigned long queue_query[kStreamCount];
int queued[kStreamCount];
volatile sig_atomic_t ticks;

// The write loop's account of the current interval.  The bytes of its
// first return after the request are left out (first_return_seen
// false until then): that write may have taken them before the request.
bool first_return_seen;
int ticks_seen;
int64_t interval_start;
bool bytes_taken;
int stalled_ticks;

int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * INT64_C(1000000000) + now.tv_nsec;
}

void EndBySignal(int signal_number) {
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The ioctl that tells how many bytes written to `fd` its reader has not
// taken yet: a pipe's buffer (from either end), a socket's send queue, a
// terminal's output queue; 0 for a file, which never stalls.
unsigned long QueueQuery(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0)
    return 0;
  if (S_ISFIFO(status.st_mode))
    return FIONREAD;
  if (S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode))
    return TIOCOUTQ;
  return 0;
}

int Queued(int stream) {
  int bytes = -1;
  if (queue_query[stream] == 0 ||
      ioctl(kStreams[stream], queue_query[stream], &bytes) != 0)
    return -1;
  return bytes;
}

// Samples each stream's queue; true when one differs from the last sample.
bool QueuesChanged() {
  bool changed = false;
  for (int stream = 0; stream < kStreamCount; ++stream) {
    int now = Queued(stream);
    changed |= now != queued[stream];
    queued[stream] = now;
  }
  return changed;
}

void InstallHandler(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int blocked : kTerminationSignals)
    sigaddset(&action.sa_mask, blocked);
  sigaction(signal_number, &action, nullptr);
}

void OnTick(int, siginfo_t*, void*) { ++ticks; }

void StartTicks() {
  struct itimerval tick;
  tick.it_interval.tv_sec = 0;
  tick.it_interval.tv_usec = kTickNs / 1000;
  tick.it_value = tick.it_interval;
  setitimer(ITIMER_REAL, &tick, nullptr);
}

// Notes the first request and starts the ticks, with SIGALRM unblocked
// in the mask that the handler returns to.
void BeginWait(int signal_number, void* context) {
  pending_request = signal_number;
  request_time = Now();
  interval_start = request_time;
  for (int stream = 0; stream < kStreamCount; ++stream) {
    queue_query[stream] = QueueQuery(kStreams[stream]);
    queued[stream] = Queued(stream);
  }
  InstallHandler(SIGALRM, OnTick);
  sigdelset(&static_cast<ucontext_t*>(context)->uc_sigmask, SIGALRM);
  StartTicks();
}

// A request while a Lock is held waits for it; any other, and one that
// comes 100 ms or more after the first, ends the process as this handler
// returns.
void OnTerminationRequest(int signal_number, siginfo_t*, void* context) {
  if (pending_request != 0) {
    if (Now() - request_time >= kSameRequestNs)
      EndBySignal(signal_number);
    return;
  }
  if (locks_held.load() == 0) {
    EndBySignal(signal_number);
    return;
  }
  BeginWait(signal_number, context);
}

// The write loop has seen `passed` ticks since the interval began.
void EndInterval(int passed) {
  int64_t now = Now();
  bool moved = QueuesChanged() || bytes_taken;
  bytes_taken = false;
  int64_t took = now - interval_start;
  interval_start = now;
  if (took >= passed * kTickNs + kTickNs / 2) {  // stopped: start again
    stalled_ticks = 0;
    StartTicks();
  } else if (moved) {
    stalled_ticks = 0;
  } else if ((stalled_ticks += passed) >= kStalledTicksToEnd) {
    EndByPendingRequest();
  }
}

}  // namespace

void DeferTerminationRequests() {
  for (int signal_number : kTerminationSignals) {
    struct sigaction inherited;
    if (sigaction(signal_number, nullptr, &inherited) == 0 &&
        inherited.sa_handler != SIG_IGN)
      InstallHandler(signal_number, OnTerminationRequest);
  }
}

void EndByPendingRequest() {
  int signal_number = pending_request;
  EndBySignal(signal_number);
  _exit(128 + signal_number);  // only if the signal could not end it
}

void WriteReturned(ssize_t written) {
  if (pending_request == 0)
    return;
  if (written > 0 && first_return_seen)
    bytes_taken = true;
  first_return_seen = true;
  int now = ticks;
  if (now != ticks_seen) {
    EndInterval(now - ticks_seen);
    ticks_seen = now;
  }
}

}  // namespace stop
}  // namespace platform
