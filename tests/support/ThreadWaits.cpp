#include "tests/support/ThreadWaits.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <string>

namespace quorvel::testing {
namespace {

// A chain longer than this is taken for a circle: no holder.
constexpr int kMaxChain = 8;

// The text of the /proc file `name` of thread `tid` (0: the calling thread),
// empty when it cannot be read.
std::string TaskFile(pid_t tid, const char* name) {
  char path[64];
  if (tid == 0) {
    std::snprintf(path, sizeof path, "/proc/thread-self/%s", name);
  } else {
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), name);
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  const ssize_t length = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::optional<ProcessorTimes> ThreadProcessorTimes(pid_t tid) {
  // "<ns run> <ns runnable, waiting for the processor> <times run>"
  long long ran = 0, queued = 0;
  if (std::sscanf(TaskFile(tid, "schedstat").c_str(), "%lld %lld", &ran, &queued) != 2) return std::nullopt;
  return ProcessorTimes{std::chrono::nanoseconds(ran), std::chrono::nanoseconds(queued)};
}

char ThreadState(pid_t tid) {
  // "<tid> (<name>) <state> ...": the name may hold anything but the last ')'.
  const std::string stat = TaskFile(tid, "stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

pid_t MutexHolder(pid_t tid) {
  // A thread asleep in a system call shows its number and arguments. A
  // pthread mutex's waiter sleeps in futex(word, FUTEX_WAIT, 2) on the
  // mutex's lock word, which then reads 2, and the mutex keeps its holder's
  // thread id a few bytes on. A sleep on anything else (a condition, a join)
  // waits for another value or leaves no holder there.
  long number = -1;
  uintptr_t word = 0, operation = 0, value = 0;
  if (std::sscanf(TaskFile(tid, "syscall").c_str(), "%ld 0x%" SCNxPTR " 0x%" SCNxPTR " 0x%" SCNxPTR, &number, &word,
                  &operation, &value) != 4 ||
      number != SYS_futex || (operation & FUTEX_CMD_MASK) != FUTEX_WAIT || value != 2)
    return 0;
  constexpr size_t kOwnerOffset = offsetof(pthread_mutex_t, __data.__owner) - offsetof(pthread_mutex_t, __data.__lock);
  int words[kOwnerOffset / sizeof(int) + 1] = {};
  iovec local{words, sizeof words};
  iovec remote{reinterpret_cast<void*>(word), sizeof words};
  // Read as another process would: a read that faults only fails.
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof words)) return 0;
  const int lock = words[0];
  const int owner = words[kOwnerOffset / sizeof(int)];
  if (lock != 2 || owner <= 0 || owner == tid || ThreadState(owner) == 0) return 0;
  return owner;
}

pid_t RunnableHolder(pid_t tid) {
  for (int link = 0; link < kMaxChain; ++link) {
    const pid_t holder = MutexHolder(tid);
    if (holder == 0) return 0;
    const char state = ThreadState(holder);
    if (state == 'R') return holder;
    if (state != 'S') return 0;
    tid = holder;
  }
  return 0;
}

}  // namespace quorvel::testing
