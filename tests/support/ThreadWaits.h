// ThreadWaits: what a thread of this process waits for, as the kernel tells
// it, so that a test on real threads can tell a busy machine from a wait of
// the code under test without a bound on time that load can pass.
//
// A thread that is runnable but not running waits for the processor; the
// kernel counts that time per thread (schedstat). A thread asleep on a
// pthread mutex (a std::mutex, a std::recursive_mutex, SQLite's) waits for
// the thread that holds it, which the mutex names; if that thread, or the
// one it waits for in turn, is runnable, the wait lasts only because the
// processor is busy. Anything else a thread sleeps on (a condition, a join,
// a sleep, the disk) is a wait of its own.
//
// Any thread may ask about any thread of the process (Linux, /proc). A
// thread that is gone, or a /proc that cannot be read, gives no times and
// no holder: nothing is then taken for a busy machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace quorvel::testing {

// How long a thread has run and how long it has waited, runnable, for the
// processor, since it started.
struct ProcessorTimes {
  std::chrono::nanoseconds ran{0};
  std::chrono::nanoseconds queued{0};
};

// The times of thread `tid` of this process (0: the calling thread), or
// none when they cannot be read. A wait is the difference of two readings;
// with one of them missing it is unknown, not the whole of the other.
std::optional<ProcessorTimes> ThreadProcessorTimes(pid_t tid = 0);

// The state letter of thread `tid` of this process ('R' running or
// runnable, 'S' asleep, 'D' in the disk, ...); 0 when there is no such thread.
char ThreadState(pid_t tid);

// The thread of this process that holds the pthread mutex on which `tid`
// is asleep, or 0 when `tid` is asleep on anything else or not asleep.
pid_t MutexHolder(pid_t tid);

// The runnable thread at the end of `tid`'s chain of mutex waits (its
// holder, or the holder of the mutex that one is asleep on, ...), or 0 when
// the chain ends at a thread that sleeps on something else.
pid_t RunnableHolder(pid_t tid);

}  // namespace quorvel::testing
