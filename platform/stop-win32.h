// Console control events on Windows (Ctrl+C, Ctrl+Break, the console
// closing), for the backend in platform-win32.cc: an event that comes while
// a line is being written takes effect once it is written, for at most
// 0.5 s.
//
// The backend counts the Locks it holds around each line; stop-win32.cc
// does the rest.
#ifndef RANDECHO_PLATFORM_STOP_WIN32_H_
#define RANDECHO_PLATFORM_STOP_WIN32_H_

namespace platform {
namespace stop {

// Registers the console control handler, at start.
void DeferTerminationRequests();

// Counts a Lock about to be entered.  Once a stop has begun it does not
// return: the line would be one that nobody waits for, so the thread waits
// for the end of the process instead.
void LockEntered();

// Counts a Lock left; the last one left once a stop has begun lets the
// waiting handler go on.
void LockLeft();

}  // namespace stop
}  // namespace platform

#endif  // RANDECHO_PLATFORM_STOP_WIN32_H_
