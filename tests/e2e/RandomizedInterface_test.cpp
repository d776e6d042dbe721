// The C interface under random use, in real time on real threads.
//
// For a bounded time (QUORVEL_RANDOM_SECONDS, default 25 s, 20 s under
// ThreadSanitizer) four client threads call exports picked at random from the
// table below (every export of quorvel.h has a row), with arguments picked at
// random (mostly valid, sometimes a bad slot index, a null pointer, a value
// out of range), on two to four slots with as many simulated adapters (FX2
// and EZ-USB, each at a HEX address of its own). The run goes in phases:
// long phases of work, each begun by a load with every adapter selected and
// logged in, where the clients do all but load, unload and (mostly) select,
// and downloads go to one slot that nothing else keeps busy; then a short
// phase of change, where monitoring is stopped and the adapters are released
// while another program holds their files (each release cutting an acyclic
// sequence, with another thread calling the slot's monitoring exports all
// the while, and one release meeting a start of monitoring still under way),
// and then the clients load, unload and select at random. Every callback
// the library calls (event, monitoring, acyclic, acyclic sequence, status
// input, download) calls a random export too, down to a bounded depth, and
// often selects another slot; load and unload from inside a callback must be
// refused. A callback on a worker now and then takes seconds (a slow
// window), and a monitoring callback often waits (bounded) for another
// thread that calls the slot's exports. Meanwhile another program opens
// every new stream file at once, two viewers take turns holding read
// transactions on the files being recorded (staggered, so that one always
// holds), the files are held for seconds while the adapters are released,
// things are planted at the names a recording will take (a FIFO, a symbolic
// link, another program's file), and the shared lock file is watched.
//
// The run fails when
// - a call does not return within QUORVEL_RANDOM_HANG_SECONDS (default 60 s:
//   the stacks of all threads are printed and the program aborts);
// - an export takes, of its own, longer than quorvel.h lets it: one that
//   waits for nothing longer than QUORVEL_RANDOM_QUICK_SECONDS (default
//   2 s); a selection or download start on a client's thread longer than the
//   callback it may wait for plus the 10 s wait for a reader; an unload
//   longer than that per slot; an overrun while a release or unload of the
//   slot waited is shown apart. Its own time leaves out what a busy machine
//   adds: the time its thread waited for the processor (none when the
//   kernel's count of it could not be read), or slept on a mutex whose
//   holder (down a chain of such sleeps) did, and the exports that its
//   callbacks called, which are checked on their own;
// - a result is no code of the library or not the one the interface promises;
// - a callback breaks its order: a download job's reports not one at a time,
//   not in the order the job made them (step list, steps rising, the final
//   report last), more or fewer than one final report or acyclic result per
//   accepted start, a callback of one monitoring, status input or download
//   on two threads at once, or any callback after the export that ended its
//   use (release, unload, a recording status that says idle) had returned;
// - a lock entry is older than its refresh period plus a margin while its
//   adapter is held, or is left after the unload;
// - a slot released in a phase of change has work started on it afterwards;
// - the process keeps threads or file descriptors it did not have before;
// - a stream file's counts do not match its rows, or a file holds fewer
//   telegrams than were delivered to the monitoring callback while it was
//   recorded, with no warning or error of the recorder that says why (a
//   failed file, telegrams dropped for a reader);
// - anything planted at a recording's names is changed.
// The seed (QUORVEL_RANDOM_SEED, default from the clock) is printed first and
// with every failure; it repeats the schedule of choices (as far as the
// threads' timing allows); QUORVEL_RANDOM_SKIP="QVL_DriverLoad,QVL_DriverUnload"
// leaves exports out, to look past a fault. Each run ends with a summary:
// results by export, calls per result, the phases' times, selections of
// other slots from callbacks, releases, files recorded and checked,
// downloads, reader holds.
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/EnvKnob.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadWaits.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSeconds = 20;
#else
constexpr int kDefaultSeconds = 25;
#endif
constexpr int kClients = 4;
constexpr int kMaxDepth = 2;            // callbacks inside callbacks
constexpr int kLongBlockSeconds = 8;    // the longest a callback dawdles
constexpr int kReaderWaitSeconds = 10;  // a stopped file waits this long for its reader
constexpr int kLockPeriodSeconds = 5;   // a held adapter's lock entry is refreshed this often
constexpr int kLockMarginSeconds = 3;
constexpr int kMaxSlots = 32;

const std::set<int32_t>& KnownCodes() {
#define QUORVEL_CODE(name, code, text) code,
  static const std::set<int32_t> codes = {QUORVEL_EVENT_CODES(QUORVEL_CODE)};
#undef QUORVEL_CODE
  return codes;
}

// What the recorder says when a file holds less than was delivered: the
// file failed (100302, with the end of the recording, 100303), or telegrams
// were dropped while a reader held it (200302). Its refusals of a start
// (100309, 100310) and a catalog it cannot make (100301) cost no telegram.
bool ExplainsLostTelegrams(int32_t code) {
  return code == kTtsError || code == kMonitoringCanceledOnError || code == kTtsTelegramsDropped;
}

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::set<std::string> Entries(const char* folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string name = entry->d_name;
      char target[PATH_MAX] = {};
      std::string link = std::string(folder) + "/" + name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0) name += " -> " + std::string(target);
      std::string comm;
      if (std::getline(std::ifstream(link + "/comm"), comm)) name += " (" + comm + ")";
      names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// ---- where every thread is: the watchdog's view -------------------------------

// What one thread is calling (an export, a callback) and since when; an
// entry is taken by a thread at its first call and given back at its end.
//
// An export is held to its bound by the time of its own: what it took, less
// the time its thread waited for the processor (runnable, not running, as
// the kernel counts it) or slept on a mutex whose holder did (`excused`,
// counted by WatchWaits), and less the time of the exports that callbacks
// on its thread called meanwhile, which are held to bounds of their own. A
// busy machine stretches a call, but none of the stretch is its own; a wait
// for a lock that a sleeping thread holds (a join, a reader's file, a
// callback), a sleep or a spin is. The counters (ns) only grow; an export
// notes where they stood when it began. Its wait for the processor is the
// difference of two readings of the kernel's count: when either could not be
// read it is unknown and nothing is taken off, nor from the export below it
// on the thread, whose wait holds it (`unread` counts such exports).
struct Where {
  std::atomic<bool> taken{false};
  std::atomic<pid_t> tid{0};
  std::atomic<const char*> what{nullptr};
  std::atomic<int64_t> since{0};  // steady clock in ms, 0 outside any call
  std::atomic<int64_t> bound{0};  // ms the export may take of its own, 0 for no bound (a callback)
  std::atomic<int64_t> excused{0};
  std::atomic<int64_t> inCallbacks{0};     // the time of the exports that callbacks on the thread called
  std::atomic<int64_t> unread{0};          // the exports on the thread whose wait for the processor is unknown
  std::atomic<int64_t> queuedAtStart{-1};  // -1 when the kernel's count could not be read
  std::atomic<int64_t> excusedAtStart{0};
  std::atomic<int64_t> inCallbacksAtStart{0};
  std::atomic<int64_t> unreadAtStart{0};
};
constexpr int kWheres = 512;
Where g_where[kWheres];
thread_local int t_depth = 0;              // callbacks of the library this thread is inside
thread_local bool t_client = false;        // a client's thread (may block in no callback)
thread_local int32_t t_callbackSlot = -1;  // the slot of the callback this thread is inside

struct OwnWhere {
  Where* where = nullptr;
  ~OwnWhere() {
    if (where) where->taken = false;
  }
  Where& Get() {
    for (int i = 0; !where; i = (i + 1) % kWheres) {
      if (!g_where[i].taken.exchange(true)) {
        where = &g_where[i];
        where->tid = ThreadId();
      }
    }
    return *where;
  }
};
thread_local OwnWhere t_where;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The time, in ns, that thread `tid` (0: this one) has waited for the
// processor since it started, or -1 when the kernel's count cannot be read.
int64_t Queued(pid_t tid = 0) {
  const std::optional<testing::ProcessorTimes> times = testing::ThreadProcessorTimes(tid);
  return times ? times->queued.count() : -1;
}

// The time, in ns, that the export which `where`'s thread (`tid`, 0: this
// one) is in has waited for the processor, on its own or behind a mutex's
// holder; `known` tells whether its own wait was read at both ends.
int64_t Waited(const Where& where, pid_t tid, bool& known) {
  const int64_t start = where.queuedAtStart;
  const int64_t now = start >= 0 ? Queued(tid) : -1;
  known = now >= 0 && where.unread == where.unreadAtStart;
  return (known ? now - start : 0) + (where.excused - where.excusedAtStart);
}

// The time of its own (see Where) of the export that `where`'s thread is
// in, `elapsed` ns after it began.
int64_t OwnTime(const Where& where, int64_t elapsed, pid_t tid = 0) {
  bool known = false;
  return elapsed - Waited(where, tid, known) - (where.inCallbacks - where.inCallbacksAtStart);
}

// Marks the thread as inside `what` for the scope's life; nests. An export
// (one with a bound) counts the time of its own; when it ends, what it took
// less its waits for the processor goes to the callbacks' exports of the
// export below it on the thread, if any.
class Inside {
 public:
  explicit Inside(const char* what, int64_t bound = 0) : where_(t_where.Get()), start_(Clock::now()) {
    previousBound_ = where_.bound.exchange(bound);
    previousQueued_ = where_.queuedAtStart.exchange(bound ? Queued() : -1);
    previousExcused_ = where_.excusedAtStart.exchange(where_.excused);
    previousInCallbacks_ = where_.inCallbacksAtStart.exchange(where_.inCallbacks);
    previousUnread_ = where_.unreadAtStart.exchange(where_.unread);
    previous_ = where_.what.exchange(what);
    previousSince_ = where_.since.exchange(NowMs());
  }
  ~Inside() {
    if (where_.bound != 0) {
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
      bool known = false;
      where_.inCallbacks = where_.inCallbacksAtStart + ns - Waited(where_, 0, known);
      if (!known) ++where_.unread;
    }
    where_.since = previousSince_;
    where_.what = previous_;
    where_.unreadAtStart = previousUnread_;
    where_.inCallbacksAtStart = previousInCallbacks_;
    where_.excusedAtStart = previousExcused_;
    where_.queuedAtStart = previousQueued_;
    where_.bound = previousBound_;
  }
  Clock::duration Own() const {
    return std::chrono::nanoseconds(
        OwnTime(where_, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count()));
  }

 private:
  Where& where_;
  const Clock::time_point start_;
  const char* previous_;
  int64_t previousSince_;
  int64_t previousBound_;
  int64_t previousQueued_;
  int64_t previousExcused_;
  int64_t previousInCallbacks_;
  int64_t previousUnread_;
};

uint64_t g_seed = 0;
std::atomic<bool> g_stacksPrinted{false};

void PrintOwnStack(int) {
  void* frames[64];
  int n = backtrace(frames, 64);
  char head[64];
  int len = std::snprintf(head, sizeof head, "--- thread %d\n", ThreadId());
  if (write(2, head, static_cast<size_t>(len)) < 0) return;
  backtrace_symbols_fd(frames, n, 2);
}

// Prints the stacks of every thread of the process: gdb when it can attach,
// else each thread prints its own from a signal.
void PrintAllStacks() {
  std::fflush(nullptr);
  std::string gdb = "gdb -batch -nx -p " + std::to_string(getpid()) +
                    " -ex 'set pagination off' -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
  if (std::system(gdb.c_str()) == 0) return;
  signal(SIGUSR2, PrintOwnStack);
  for (const std::string& task : Entries("/proc/self/task")) {
    syscall(SYS_tgkill, getpid(), std::stoi(task), SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// A crash prints the seed and every thread's stack; the signal's default
// action then ends the program.
void OnCrash(int signal) {
  char line[96];
  int len = std::snprintf(line, sizeof line, "\nFailure: signal %d, QUORVEL_RANDOM_SEED=%llu\n", signal,
                          static_cast<unsigned long long>(g_seed));
  if (write(2, line, static_cast<size_t>(len)) < 0) return;
  if (!g_stacksPrinted.exchange(true)) PrintAllStacks();
}

// ---- uses and their callbacks ----------------------------------------------------

// A global order of starts and ends across threads.
std::atomic<uint64_t> g_order{0};
uint64_t Now() { return ++g_order; }

// One use that a callback belongs to: a load (its event callback), a
// monitoring, a download job, an acyclic request or sequence, a status
// input. Its address is the callback's context; uses live until the run
// ends.
struct Use {
  enum Kind { kEvents, kMonitoring, kDownload, kAcyclic, kSequence, kStatusInput };
  Kind kind;
  int32_t slot;
  const char* start;                    // the export that started it
  uint64_t startedAt = 0;               // order when the start was called
  std::atomic<uint64_t> returnedAt{0};  // ... and when it returned
  std::atomic<uint64_t> loads{0};       // loads and unloads begun before the start (-1: one ran meanwhile)
  std::atomic<bool> accepted{false};
  std::atomic<const char*> endedBy{nullptr};  // the export that ended it, once returned
  std::atomic<int> inside{0};                 // callbacks running now
  std::atomic<int> calls{0};
  std::atomic<int> finals{0};
  std::atomic<int64_t> telegrams{0};  // delivered to the monitoring callback
  std::mutex lock;                    // a download's reports
  int lastKind = -1;
  int lastStep = 0;
  std::string path;    // the stream file of a recording
  bool heard = false;  // the recorder's events on its slot reach an event callback of the test
};

// Callbacks of a use that the header promises one at a time.
bool OneAtATime(Use::Kind kind) {
  return kind == Use::kMonitoring || kind == Use::kDownload || kind == Use::kStatusInput;
}

// ---- the run ------------------------------------------------------------------

// What a result must be: a code of the table, a status word or value
// (anything), a small answer (0, 1, 2 or a code), a count, or nothing.
enum class Returns { kCode, kWord, kAnswer, kCount, kVoid };

// How long an export may take on a client's thread (inside a callback none
// waits for another thread): not waiting at all; a selection (joins the
// slot's worker, which may be in a slow callback, and waits for the readers
// of the slot's files); a download start (waits for another thread's final
// report); a load or unload (all slots).
enum class Wait { kNone, kSelection, kDownloadStart, kTeardown };

// Acyclic callbacks start no acyclic work and read no response.
// Setup changes (token, cold start, data pointers) log the adapter out or
// break downloads for a while, and stops end recordings: rare while working.
// Monitoring, acyclic work, test telegrams and the status input keep
// downloads off a slot, so downloads mostly go to the slot that downloads
// and the others keep off it while working, as selections do.
enum class Group { kOther, kAcyclic, kSelection, kLoad, kSetup, kMonitoring, kTest, kDownload };

class Session;

// The arguments of one call, picked at random.
struct Caller {
  Session& run;
  std::mt19937_64& random;
  bool inCallback;
  bool avoidAcyclic;
  Returns returns = Returns::kCode;
  bool expecting = false;
  int32_t expected = 0;
  int32_t slot = -1;     // the valid slot the call went to, or -1
  Use* use = nullptr;    // what the call starts
  int32_t argument = 0;  // a flag worth keeping (the record flag, a selection's address)
  Group group = Group::kOther;
  bool ending = false;  // a release or unload ran meanwhile
  bool forced = false;  // a call of the phases: valid arguments, this slot and argument
  int32_t forcedSlot = -1;

  int Below(int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); }
  bool OneIn(int n) { return !forced && Below(n) == 0; }
  int32_t Between(int32_t low, int32_t high) { return low + Below(high - low + 1); }
  void Expect(int32_t code) {
    expecting = true;
    expected = code;
  }
  int32_t Slot();
  template <typename T>
  T* OrNull(T* pointer) {
    return OneIn(15) ? nullptr : pointer;
  }
};

struct Action {
  const char* name;
  int weight;
  Returns returns;
  Group group;
  Wait wait;
  std::function<int32_t(Caller&)> call;
};

Session& Run();

class Session {
  struct Planted {
    std::string path;
    enum { kFifo, kLink, kFile } what;
  };

 public:
  Session(uint64_t seed, int slots, Clock::duration quick)
      : seed_(seed), slots_(slots), quick_(quick), actions_(MakeActions()) {
    const char* skip = std::getenv("QUORVEL_RANDOM_SKIP");
    for (Action& action : actions_) {
      if (skip && std::strstr(skip, action.name)) action.weight = 0;
    }
    canary_ = Output() + "/canary.txt";
    std::ofstream(canary_) << "another program's file\n";
    config_ = Output() + "/download.ini";
    std::ofstream(config_) << "[Database]\r\nDownloadType=0\r\nTargets=Sensor\r\n[Sensor]\r\nDownloadType=3\r\n"
                              "Name=Flow sensor\r\nSoftwareType=7\r\n[DBL German]\r\nDownloadType=1\r\n";
  }

  uint64_t Seed() const { return seed_; }
  int Slots() const { return slots_; }
  const std::string& Output() const { return output_.Path(); }
  const std::string& Config() const { return config_; }
  bool Working() const { return working_; }
  // Whether the recorder's events on the slots loaded now reach the test.
  bool Heard() const { return heard_; }
  // The slot that downloads in this phase of work (-1: none).
  int32_t DownloadSlot() const { return working_ && slots_ > 1 ? downloadSlot_.load() : -1; }

  // A new use started by the calling export; its address is the callback's context.
  Use* NewUse(Use::Kind kind, int32_t slot, const char* start) {
    std::lock_guard<std::mutex> guard(usesLock_);
    Use& use = uses_.emplace_back();
    use.kind = kind;
    use.slot = slot;
    use.start = start;
    use.startedAt = Now();
    use.loads = loadsBegun_.load();
    return &use;
  }
  static intptr_t Context(Use* use) { return reinterpret_cast<intptr_t>(use); }

  // One random export on this thread; checks and records its result.
  void CallOne(std::mt19937_64& random, bool selection = false) {
    Caller c{*this, random, t_depth > 0, avoidAcyclic_};
    const Action& action = Pick(c, selection);
    c.returns = action.returns;
    Call(action, c);
  }

  // Calls `action` with the arguments `c` picks; checks and records it.
  void Call(const Action& action, Caller& c) {
    const bool client = t_depth == 0 && t_client;
    c.group = action.group;
    const uint64_t begun = Now();
    const uint64_t loadsBefore = loadsBegun_;
    const bool loadRan = loadsRunning_ > 0;
    const int64_t startMs = NowMs();
    int32_t result;
    Clock::duration own;
    const auto start = Clock::now();
    {
      Inside inside(action.name, Bound(action, client) / std::chrono::milliseconds(1));
      if (action.group == Group::kLoad && client) BeginLoad();
      result = action.call(c);
      own = inside.Own();
    }
    const auto took = Clock::now() - start;
    const uint64_t returned = Now();
    const bool loadMeanwhile = loadRan || loadsRunning_ > 0 || loadsBegun_ != loadsBefore;
    if (c.use) {
      c.use->returnedAt = returned;
      if (loadMeanwhile) c.use->loads = UINT64_MAX;
    }
    if (action.group == Group::kLoad && client) EndLoad(begun, action.name);
    // A selection on a client's thread that got past the slot's own
    // refusals has ended the slot's uses (its adapter is gone).
    if (action.group == Group::kSelection && client && c.slot >= 0 && !loadMeanwhile && result != 100112 &&
        result != 100113 && result != QVL_OUT_OF_RANGE && result != QVL_INVALID_ADAPTER_THREAD_INDEX) {
      EndUses(c.slot, begun, loadsBefore, action.name);
    }
    // An idle recording status ends the slot's monitorings begun before.
    if (std::strcmp(action.name, "QVL_RecordingStatus") == 0 && c.slot >= 0 && result == 0 && !loadMeanwhile)
      EndMonitorings(c.slot, begun, loadsBefore);
    // Whether a release or unload of the slot ran at any time during the call.
    c.ending = loadMeanwhile || (c.slot >= 0 && (ending_[c.slot] > 0 || lastEnding_[c.slot] >= startMs));
    Record(action, c, result, took, own, client);
  }

  // A callback of the library, from its first line to its last: the thread
  // is inside it for the watchdog, and its use counts it as running, so
  // that another callback of the use meanwhile, also while this one takes
  // its time before it does anything, is two at once.
  class InCallback {
   public:
    InCallback(const char* kind, Use* use) : inside_(kind), use_(use) {
      if (use_) Run().Enter(*use_, kind);
    }
    ~InCallback() {
      if (use_) Run().Leave(*use_);
    }
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;

   private:
    Inside inside_;
    Use* use_;
  };

  // What a callback does once it has checked its arguments: calls an export
  // now and then (often a selection of another slot), sometimes dawdles,
  // now and then takes seconds.
  void FromCallback(Use* use, int32_t slot, bool acyclic) {
    const bool topLevel = t_depth == 0;
    if (t_depth < kMaxDepth) {
      thread_local std::mt19937_64 random(seed_ ^ (static_cast<uint64_t>(ThreadId()) * 0x9E3779B97F4A7C15ull));
      ++t_depth;
      if (t_depth == 2) ++depthTwo_;
      const bool saved = std::exchange(avoidAcyclic_, acyclic);
      const int32_t savedSlot = std::exchange(t_callbackSlot, slot);
      if (random() % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
      if (random() % 3 == 0) CallOne(random, !t_client && random() % 3 == 0 && !releasing_);
      avoidAcyclic_ = saved;
      t_callbackSlot = savedSlot;
      // A slow callback on a worker (never on a client's thread, never
      // below an export of this thread's: that export would take as long).
      // It ends before the run does, so the last unload does not wait for it.
      if (topLevel && !t_client && working_ && use && use->kind != Use::kEvents && random() % 40 == 0) {
        const int64_t length = 2500 + static_cast<int64_t>(random() % ((kLongBlockSeconds - 2) * 1000));
        if (blocking_.fetch_add(1) == 0 && NowMs() + length < endMs_) {
          ++longBlocks_;
          std::this_thread::sleep_for(std::chrono::milliseconds(length));
        }
        blocking_.fetch_sub(1);
      } else if (topLevel && !t_client && use && use->kind == Use::kMonitoring && slot >= 0 && random() % 4 == 0) {
        // Waits for another thread that calls the slot's exports (mostly
        // the delivery mode, now and then a stop), but not for ever: a call
        // that waits for this callback overruns instead of hanging.
        ++handedOver_;
        const uint64_t which = random();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread other([this, slot, which, done] {
          t_client = true;
          std::mt19937_64 random(seed_ ^ which);
          Direct(which % 8 == 0 ? "QVL_StopMonitoring" : "QVL_SetMonitoringCallbackMode", random, slot);
          *done = true;
        });
        testing::WaitUntil([&] { return done->load(); },
                           std::chrono::duration_cast<std::chrono::seconds>(quick_) + std::chrono::seconds(1));
        std::lock_guard<std::mutex> guard(lock_);
        helpers_.push_back(std::move(other));
      }
      --t_depth;
    }
  }

  // A download report: one at a time, step list first, steps rising, the final report last.
  void Report(Use* use, int32_t slot, int32_t kind, const char* text) {
    if (use) {
      std::lock_guard<std::mutex> guard(use->lock);
      std::string what = std::string("download job of ") + use->start + " on slot " + std::to_string(use->slot);
      if (use->lastKind == QVL_DOWNLOAD_SUCCEEDED || use->lastKind == QVL_DOWNLOAD_FAILED) {
        Problem("report order", what + ": report " + std::to_string(kind) + " after its final report");
      } else if (use->lastKind == -1 && kind != QVL_DOWNLOAD_STEP_LIST && kind != QVL_DOWNLOAD_FAILED) {
        Problem("report order", what + ": report " + std::to_string(kind) + " before its step list");
      } else if (use->lastKind != -1 && kind == QVL_DOWNLOAD_STEP_LIST) {
        Problem("report order", what + ": step list after report " + std::to_string(use->lastKind));
      }
      if (kind == QVL_DOWNLOAD_STEP_DONE && text) {
        const int step = std::atoi(text);
        if (step <= use->lastStep) {
          Problem("report order",
                  what + ": step " + std::to_string(step) + " after step " + std::to_string(use->lastStep));
        }
        use->lastStep = std::max(use->lastStep, step);
      }
      if (kind == QVL_DOWNLOAD_SUCCEEDED || kind == QVL_DOWNLOAD_FAILED) ++use->finals;
      use->lastKind = kind;
    }
    // A client takes its time over the step list (a log line, a window).
    if (kind == QVL_DOWNLOAD_STEP_LIST && use)
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + NowMs() % 250));
    if (kind == QVL_DOWNLOAD_SUCCEEDED) ++downloadsSucceeded_;
    if (kind == QVL_DOWNLOAD_FAILED) ++downloadsFailed_;
    FromCallback(use, slot, false);
  }

  void Telegrams(Use* use, int32_t slot, int32_t count) {
    if (use) use->telegrams += count;
    ++deliveries_;
    FromCallback(use, slot, false);
  }

  void Event(Use* use, const EventRecord* record) {
    if (record && ExplainsLostTelegrams(record->code)) {
      if (record->driverIndex == t_start.slot) {
        t_start.said.push_back(record->code);
      } else {
        RecorderTrouble(record->driverIndex, record->code);
      }
    }
    FromCallback(use, record ? record->driverIndex : -1, false);
  }

  // A start of monitoring on this thread: what the recorder says on it
  // meanwhile is the start's own, and a start that made no file (its name
  // taken for seconds) loses no telegram of the slot's recordings.
  struct Start {
    int32_t slot = -1;
    std::vector<int32_t> said;
  };
  static thread_local Start t_start;
  Start BeginStart(int32_t slot) { return std::exchange(t_start, Start{slot, {}}); }
  void EndStart(Start before, bool madeFile) {
    for (int32_t code : t_start.said) {
      if (madeFile) {
        RecorderTrouble(t_start.slot, code);
      } else {
        ++startsWithoutFile_;
      }
    }
    t_start = std::move(before);
  }
  void RecorderTrouble(int32_t slot, int32_t code) {
    std::lock_guard<std::mutex> guard(lock_);
    recorderTrouble_.insert(slot);
    ++troubleCodes_[code];
  }

  // The phases, the client threads, the other program and the watchdog, for `seconds`.
  void Go(Clock::duration runTime, Clock::duration hang);

  // The checks after the last unload.
  void CheckUses();
  void CheckPlanted();
  void CheckRecordedFiles();

  // What went wrong during the run, each once with its count, by kind.
  std::vector<std::string> Problems() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> list;
    for (const auto& [text, count] : problems_)
      list.push_back(text + (count > 1 ? " (" + std::to_string(count) + "x)" : ""));
    return list;
  }
  void Problem(const std::string& kind, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    ++problems_["[" + kind + "] " + text];
  }
  std::string Summary(int files);

  bool IsPlanted(const fs::path& file) const {
    for (const Planted& plant : planted_list_) {
      if (plant.path == file.string()) return true;
    }
    return false;
  }
  Use* NewLoadUse() { return NewUse(Use::kEvents, -1, "QVL_DriverLoad"); }
  const Action& ByName(const char* name) const {
    for (const Action& action : actions_) {
      if (std::strcmp(action.name, name) == 0) return action;
    }
    std::abort();
  }
  // A call of the named row on `slot`, with valid arguments and `argument`,
  // checked as any other; returns its result.
  int32_t Direct(const char* name, std::mt19937_64& random, int32_t slot = -1, int32_t argument = 0) {
    Caller c{*this, random, t_depth > 0, false};
    const Action& action = ByName(name);
    c.returns = action.returns;
    c.forced = true;
    c.forcedSlot = slot;
    c.argument = argument;
    Call(action, c);
    return lastDirect_;
  }

 private:
  const Action& Pick(Caller& c, bool selection) {
    const bool working = working_;
    auto weight = [&](const Action& a) {
      if (a.weight == 0) return 0;
      // While the adapters are released, nobody starts what keeps a release
      // off (monitoring, a download), acyclic work (which the releases' own
      // sequences take) or changes the setup (which logs an adapter out),
      // and nobody loads, unloads or selects: the slots stay as the releases
      // leave them.
      if (releasing_ && (a.group == Group::kMonitoring || a.group == Group::kDownload || a.group == Group::kAcyclic ||
                         a.group == Group::kSetup || a.group == Group::kLoad || a.group == Group::kSelection))
        return 0;
      if (selection) return a.group == Group::kSelection ? a.weight : 0;
      if (c.avoidAcyclic && a.group == Group::kAcyclic) return 0;
      // While working, the clients do all but load and unload, and select rarely.
      if (working && !c.inCallback && a.group == Group::kLoad) return 0;
      // While the adapters log in, nobody starts acyclic work (which holds
      // their setup off), changes the setup (which logs them out again) or
      // starts what lasts (which would keep downloads off the slot chosen
      // for them); the clients select nothing either.
      if (preparing_ && a.group != Group::kOther && (!c.inCallback || a.group != Group::kSelection)) return 0;
      if (working && !c.inCallback && a.group == Group::kSelection) return std::max(1, a.weight / 10);
      if (working && a.group == Group::kSetup) return std::max(1, a.weight / 10);
      if (!working && (a.group == Group::kLoad || a.group == Group::kSelection)) return a.weight * 5;
      return a.weight;
    };
    int total = 0;
    for (const Action& a : actions_) total += weight(a);
    if (total == 0) return ByName("QVL_ConnectionStatus");  // a selection when none may be made
    int pick = static_cast<int>(c.random() % static_cast<uint64_t>(total));
    for (const Action& a : actions_) {
      if ((pick -= weight(a)) < 0) return a;
    }
    return actions_.back();
  }

  void BeginLoad() {
    ++loadsRunning_;
    ++loadsBegun_;
  }
  // A load or unload on a client's thread ends every use begun before it.
  void EndLoad(uint64_t begun, const char* name) {
    {
      std::lock_guard<std::mutex> guard(usesLock_);
      for (Use& use : uses_) {
        const uint64_t returned = use.returnedAt;
        if (returned != 0 && returned < begun && !use.endedBy) use.endedBy = name;
      }
    }
    lastLoadEnd_ = NowMs();
    --loadsRunning_;
  }
  void EndUses(int32_t slot, uint64_t begun, uint64_t loads, const char* name) {
    std::lock_guard<std::mutex> guard(usesLock_);
    for (Use& use : uses_) {
      const uint64_t returned = use.returnedAt;
      if (use.slot == slot && use.kind != Use::kEvents && use.loads == loads && returned != 0 && returned < begun &&
          !use.endedBy)
        use.endedBy = name;
    }
  }
  void EndMonitorings(int32_t slot, uint64_t begun, uint64_t loads) {
    std::lock_guard<std::mutex> guard(usesLock_);
    for (Use& use : uses_) {
      const uint64_t returned = use.returnedAt;
      if (use.slot == slot && use.kind == Use::kMonitoring && use.accepted && use.loads == loads && returned != 0 &&
          returned < begun && !use.endedBy)
        use.endedBy = "QVL_RecordingStatus (idle)";
    }
  }

  void Enter(Use& use, const char* kind) {
    const std::string what = std::string(kind) + " of " + use.start + " on slot " + std::to_string(use.slot);
    if (const char* ended = use.endedBy) Problem("after its end", what + " after " + ended + " had returned");
    if (use.inside.fetch_add(1) > 0 && OneAtATime(use.kind)) Problem("twice at once", what + " on two threads at once");
    const int calls = ++use.calls;
    if ((use.kind == Use::kAcyclic || use.kind == Use::kSequence) && calls == 2)
      Problem("acyclic results", what + ": a second result");
  }
  void Leave(Use& use) { --use.inside; }

  void Record(const Action& action, const Caller& c, int32_t result, Clock::duration took, Clock::duration own,
              bool client);
  Clock::duration Bound(const Action& action, bool client) const;

  // The other program: viewers, planter, lock watcher.
  void ReadStreamFiles(const std::atomic<bool>& stop, int viewer);
  void Plant(const std::atomic<bool>& stop);
  bool PlantAt(const std::string& name, int what);
  bool TakeNextNames(int32_t slot);
  void WatchLocks(const std::atomic<bool>& stop);
  void Watch(const std::atomic<bool>& stop, Clock::duration hang);
  void WatchWaits(const std::atomic<bool>& stop);
  void Churn(std::mt19937_64& random);
  void Release(std::mt19937_64& random, int32_t slot, bool soon, bool startUnderWay);
  void StopAndWait(std::mt19937_64& random, const std::vector<int32_t>& slots);
  void Prepare(std::mt19937_64& random, Clock::time_point end);

 public:
  // The entries of the shared lock file: "CyUSB,00,01" and their refresh time.
  static std::map<std::string, int64_t> LockEntries() {
    std::map<std::string, int64_t> entries;
    const char* shared = std::getenv("PUBLIC");
    std::ifstream file(std::string(shared ? shared : "") + "/HARVOLT/Quorvel/LockedAdapters.ini");
    std::string line;
    while (std::getline(file, line)) {
      if (line.rfind("LockedAdapters=", 0) != 0) continue;
      std::stringstream pieces(line.substr(std::strlen("LockedAdapters=")));
      std::string piece;
      while (std::getline(pieces, piece, ';')) {
        if (piece.size() == 22) entries[piece.substr(0, 11)] = std::strtoll(piece.c_str() + 12, nullptr, 10);
      }
    }
    return entries;
  }

  // Counters of the summary.
  std::atomic<int> longBlocks_{0}, handedOver_{0}, depthTwo_{0};
  std::atomic<int> selectionsTaken_{0}, selectionsRefused_{0}, selectionsOther_{0};
  std::atomic<int> downloadsStarted_{0}, downloadsSucceeded_{0}, downloadsFailed_{0};
  std::atomic<int> monitoringsStarted_{0}, recordingsStarted_{0}, deliveries_{0};
  std::atomic<int> readerHolds_{0}, longHolds_{0}, planted_{0}, phases_{0};
  std::atomic<int> acyclicStarted_{0};
  std::atomic<int> recordings_{0}, recordingsChecked_{0}, recordingsUnheard_{0}, startsWithoutFile_{0};
  std::atomic<int> releases_{0}, sequencesBeforeRelease_{0}, startsHeld_{0};
  thread_local static int32_t lastDirect_;
  thread_local static std::string lastPath_;  // the stream file of this thread's last start of monitoring

 private:
  std::vector<Action> MakeActions();

  const uint64_t seed_;
  const int slots_;
  const Clock::duration quick_;
  testing::TempFolder output_;
  std::string canary_, config_;
  std::vector<Action> actions_;
  static thread_local bool avoidAcyclic_;
  std::atomic<int> blocking_{0};
  std::atomic<bool> working_{false};
  std::atomic<bool> preparing_{false};
  std::atomic<bool> releasing_{false};
  std::atomic<bool> quiet_{false};  // the planter plants nothing
  std::atomic<int64_t> endMs_{0};   // when the work ends, before the last unload
  // The slots loaded last have an event callback of the test, and no other
  // load or unload ran meanwhile: what their recorders say is heard.
  std::atomic<bool> heard_{false};
  std::atomic<int32_t> downloadSlot_{-1};
  std::string timeline_;               // the main thread's only
  std::atomic<bool> holdLong_{false};  // the viewers hold every file for seconds
  std::atomic<int> loadsRunning_{0};
  std::atomic<uint64_t> loadsBegun_{0};
  std::atomic<int> ending_[kMaxSlots] = {};                     // selections running, by slot
  std::atomic<int64_t> lastEnding_[kMaxSlots] = {};             // when a selection of the slot last ended
  std::atomic<int64_t> lastTeardown_[kMaxSlots] = {};           // when a selection last released the slot's adapter
  std::atomic<int64_t> lastLoadEnd_{0};                         // when a load or unload last ended
  std::atomic<uint64_t> selectionsBegun_[kMaxSlots] = {};       // selections begun, by slot
  std::atomic<uint64_t> selectionsTurnedAway_[kMaxSlots] = {};  // ... and refused, leaving the slot as it was
  std::atomic<bool> stallStacksPrinted_{false};
  std::vector<std::thread> helpers_;  // threads a callback waited for, joined at the end (under lock_)
  std::mutex usesLock_;
  std::deque<Use> uses_;
  std::mutex lock_;
  std::map<std::string, std::map<int32_t, int>> results_;
  std::map<int32_t, int> codes_;
  std::map<std::string, Clock::duration> longest_, longestOwn_;
  std::map<std::string, int> problems_;
  std::set<int32_t> recorderTrouble_;  // slots whose recorder warned or failed
  std::map<int32_t, int> troubleCodes_;
  std::mutex plantedLock_;
  std::vector<Planted> planted_list_;  // under plantedLock_ until the end
};

thread_local bool Session::avoidAcyclic_ = false;
thread_local Session::Start Session::t_start;
thread_local int32_t Session::lastDirect_ = 0;
thread_local std::string Session::lastPath_;

Session* g_run = nullptr;
Session& Run() { return *g_run; }

// The time the header allows an export: no wait at all but for what it names.
Clock::duration Session::Bound(const Action& action, bool client) const {
  const Clock::duration block = std::chrono::seconds(kLongBlockSeconds);
  const Clock::duration reader = std::chrono::seconds(kReaderWaitSeconds);
  if (client && action.wait == Wait::kSelection) return 2 * (block + reader) + quick_;
  // A download start waits for another thread's final report, which a
  // release may give after its wait for the readers.
  if (client && action.wait == Wait::kDownloadStart) return block + reader + quick_;
  if (client && action.wait == Wait::kTeardown) return slots_ * (block + reader) + 2 * quick_;
  // A recording whose file name is taken waits for the next second, twice at most.
  if (std::string_view(action.name).starts_with("QVL_StartMonitoring")) return std::chrono::seconds(2) + quick_;
  return quick_;
}

void Session::Record(const Action& action, const Caller& c, int32_t result, Clock::duration took, Clock::duration own,
                     bool client) {
  lastDirect_ = result;
  if (c.use && c.use->accepted) {
    if (c.use->kind == Use::kDownload) ++downloadsStarted_;
    if (c.use->kind == Use::kMonitoring) ++monitoringsStarted_;
    if (c.use->kind == Use::kAcyclic || c.use->kind == Use::kSequence) ++acyclicStarted_;
  }
  // Selections of another slot from a callback.
  if (action.group == Group::kSelection && c.inCallback && c.slot >= 0 && c.slot != t_callbackSlot &&
      t_callbackSlot >= 0) {
    if (result == QVL_OK || result == QVL_ADAPTER_LOCKED || result == QVL_ADAPTER_LOCKING_DISABLED)
      ++selectionsTaken_;
    else if (result == QVL_INVALID_ADAPTER_THREAD_INDEX)
      ++selectionsRefused_;
    else
      ++selectionsOther_;
  }
  std::ostringstream problem;
  std::string kind = "result";
  // The time the header allows: no wait at all but for what it names. A
  // busy machine makes an export slow, but none of that time is its own.
  const Clock::duration bound = Bound(action, client);
  auto ms = [](Clock::duration time) { return std::chrono::duration_cast<std::chrono::milliseconds>(time).count(); };
  if (own > bound) {
    const bool ending = c.ending;
    kind = ending ? "waited behind a release or unload" : "overran";
    problem << action.name << (c.inCallback ? " inside a callback" : "") << " on slot " << c.slot << " took "
            << ms(took) << " ms, " << ms(own) << " ms of it its own (bound " << ms(bound) << " ms)"
            << (ending ? " while a release or unload of the slot waited" : "");
  } else if (c.expecting && result != c.expected) {
    problem << action.name << (c.inCallback ? " in a callback" : "") << " returned " << result << ", not "
            << c.expected;
  } else if ((action.returns == Returns::kCode && !KnownCodes().count(result)) ||
             (action.returns == Returns::kAnswer && !(result >= 0 && result <= 2) && !KnownCodes().count(result)) ||
             (action.returns == Returns::kCount && result < 0)) {
    problem << action.name << " returned " << result << ", no code of the library";
  }
  std::lock_guard<std::mutex> guard(lock_);
  const int32_t shown = action.returns == Returns::kWord ? 0 : result;
  ++results_[action.name][shown];
  if (action.returns == Returns::kCode) ++codes_[result];
  longest_[action.name] = std::max(longest_[action.name], took);
  longestOwn_[action.name] = std::max(longestOwn_[action.name], own);
  if (!problem.str().empty()) ++problems_["[" + kind + "] " + problem.str()];
}

// Brings every slot to an adapter selected and logged in, on a fresh load,
// and starts monitoring on some, with a file on some of those; the waits
// for the adapters end with the run.
void Session::Prepare(std::mt19937_64& random, Clock::time_point end) {
  auto patience = [&](int seconds) {
    return std::clamp(std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()), std::chrono::seconds(0),
                      std::chrono::seconds(seconds));
  };
  preparing_ = true;
  // The load is the only one: what its slots' recorders say is heard.
  testing::WaitUntil([&] { return loadsRunning_ == 0; });
  Direct("QVL_DriverLoad", random);
  QVL_ScanUSB();
  for (int32_t slot = 0; slot < slots_; ++slot) Direct("QVL_SelectAdapter", random, slot, slot + 1);
  // Firmware loads and logins take a while; none of it is asserted.
  auto all = [&](const std::function<bool(int32_t)>& done) {
    testing::WaitUntil(
        [&] {
          for (int32_t slot = 0; slot < slots_; ++slot) {
            if (!done(slot)) return false;
          }
          return true;
        },
        patience(5));
  };
  all([](int32_t slot) { return (QVL_ConnectionStatus(slot) & QVL_CONNECTION_BUS_CONNECTED) != 0; });
  // An adapter whose firmware is still loading is not waited for again.
  std::vector<bool> connected(static_cast<size_t>(slots_));
  for (int32_t slot = 0; slot < slots_; ++slot) {
    connected[static_cast<size_t>(slot)] = (QVL_ConnectionStatus(slot) & QVL_CONNECTION_BUS_CONNECTED) != 0;
    // An acyclic operation under way holds the setup off (100512).
    testing::WaitUntil([&] { return Direct("QVL_SetToken", random, slot) != 100512; }, patience(3));
    testing::WaitUntil([&] { return Direct("QVL_ForceColdstart", random, slot) != 100512; }, patience(3));
  }
  all([&](int32_t slot) { return !connected[static_cast<size_t>(slot)] || QVL_IsAdapterLoggedIn(slot) == 1; });
  preparing_ = false;
  // The slot that downloads is one that is logged in, if any is.
  std::vector<int32_t> candidates;
  for (int32_t slot = 0; slot < slots_; ++slot) {
    if (QVL_IsAdapterLoggedIn(slot) == 1) candidates.push_back(slot);
  }
  downloadSlot_ = candidates.empty() ? static_cast<int32_t>(random() % static_cast<uint64_t>(slots_))
                                     : candidates[random() % candidates.size()];
  for (int32_t slot = 0; slot < slots_; ++slot) {
    if (random() % 4 != 0 && slot != downloadSlot_) Direct("QVL_StartMonitoring", random, slot, random() % 3 != 0);
  }
}

// Stops monitoring and releases every adapter while the viewers hold the
// files for seconds: the releases wait for them while the clients go on,
// starting nothing that would keep a release off. The slot released first
// (a ready one, not the one that downloaded) has just recorded into a file
// again, which another program reads from its start, so its release waits
// for that reader.
void Session::Churn(std::mt19937_64& random) {
  releasing_ = true;
  // The adapters log in again, for the sequences of the releases.
  for (int32_t slot = 0; slot < slots_; ++slot) {
    if (QVL_IsAdapterLoggedIn(slot) == 0) Direct("QVL_SetToken", random, slot);
  }
  std::vector<int32_t> order(static_cast<size_t>(slots_));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), random);
  // The slots whose adapters are ready and download nothing first, and
  // first of them one that did not download: it records, and the next one
  // (else the same) starts monitoring while it is released.
  auto idle = [](int32_t slot) { return QVL_IsAdapterReadyForUse(slot) == 1 && QVL_SoftwareDownloadStatus(slot) == 0; };
  const auto ready = std::stable_partition(order.begin(), order.end(), idle);
  const auto first = std::find_if(order.begin(), ready, [&](int32_t slot) { return slot != downloadSlot_; });
  if (first != ready) std::rotate(order.begin(), first, first + 1);
  const int32_t recorded = order[0];
  const int32_t starting = ready - order.begin() > 1 ? order[1] : recorded;
  StopAndWait(random, order);
  std::string file;
  for (int attempt = 0; attempt < 2 && file.empty(); ++attempt) {
    StopAndWait(random, {recorded});
    if (Direct("QVL_StartMonitoring", random, recorded, 1) == QVL_OK) file = lastPath_;
  }
  // Another program reads that file from its start until well into its
  // slot's release (which waits for it), and the viewers hold every file of
  // the run.
  std::atomic<bool> holding{false};
  std::thread reader([&] {
    sqlite3* db = nullptr;
    if (!file.empty() && sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
      // Should a batch be written already, it goes first.
      bool read = false;
      for (const auto until = Clock::now() + std::chrono::seconds(3); !read && Clock::now() < until;) {
        read = sqlite3_exec(db, "SELECT count(*) FROM STREAM_TelegramData", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (read) {
        ++readerHolds_;
        holding = true;
        // Longer when the release waits for a start first.
        std::this_thread::sleep_for(std::chrono::milliseconds(starting == recorded ? 5000 : 4000));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
    }
    sqlite3_close(db);
    holding = true;
  });
  testing::WaitUntil([&] { return holding.load(); }, std::chrono::seconds(5));
  if (!file.empty()) {
    testing::WaitUntil([&] { return (QVL_RecordingStatus(recorded) & QVL_RECORDING_MONITORING_ACTIVE) != 0; },
                       std::chrono::seconds(5));
  }
  holdLong_ = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the viewers take the files
  StopAndWait(random, {recorded});
  // The first two slots are released at once, the second while a start of
  // monitoring is under way (else the first); then the others.
  std::thread second([this, slot = order[1], starting, seed = random()] {
    t_client = true;
    std::mt19937_64 own(seed);
    Release(own, slot, true, slot == starting);
  });
  Release(random, order[0], true, recorded == starting);
  second.join();
  for (size_t i = 2; i < order.size(); ++i) Release(random, order[i], false, false);
  reader.join();
  holdLong_ = false;
  releasing_ = false;
}

// Stops monitoring on `slots` and waits (bounded) until it is idle, once
// its last delivery is out: a release waits for nothing else (a download
// that runs has it refused). A recording that still writes its header is
// stopped once it runs.
void Session::StopAndWait(std::mt19937_64& random, const std::vector<int32_t>& slots) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  for (bool idle = false; !idle && Clock::now() < until;) {
    idle = true;
    for (int32_t slot : slots) {
      const int32_t word = QVL_RecordingStatus(slot);
      if (word == 0) continue;
      idle = false;
      if ((word & (QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_STOP_REQUESTED)) == QVL_RECORDING_MONITORING_ACTIVE)
        Direct("QVL_StopMonitoring", random, slot);
    }
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Releases `slot`, cutting an acyclic sequence of it, while another thread
// calls the slot's monitoring exports all the while (they answer at once
// also while the release waits for the readers of the slot's files), after
// a start of monitoring (`startUnderWay`) that is held up by the names of
// its next seconds, taken: the release waits for a start under way or
// refuses it. Once the release has returned, nothing is started on the slot
// until it is selected again.
void Session::Release(std::mt19937_64& random, int32_t slot, bool soon, bool startUnderWay) {
  // An acyclic sequence under way, which the release ends with its result
  // (not waited for where the release must come `soon`, before a reader of
  // the slot's file or a start under way are done).
  int32_t sequence = QVL_ACYCLIC_REQUESTS_PENDING;
  const int tries = soon ? 1 : 40;
  for (int i = 0; i < tries && (sequence == QVL_ACYCLIC_REQUESTS_PENDING || sequence == QVL_ADAPTER_NOT_LOGGED_IN);
       ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    sequence = Direct("QVL_SendAcyclicSequence", random, slot);
  }
  if (sequence == QVL_OK) ++sequencesBeforeRelease_;
  std::atomic<bool> released{false}, begun{false};
  const uint64_t seed = random();
  std::thread prober([&, seed] {
    t_client = true;
    std::mt19937_64 own(seed);
    if (startUnderWay && TakeNextNames(slot)) {
      begun = true;
      ++startsHeld_;
      Direct("QVL_StartMonitoring", own, slot, 1);
    }
    begun = true;
    const char* const exports[] = {"QVL_StopMonitoring", "QVL_SetMonitoringCallbackMode", "QVL_RecordingStatus"};
    while (!released) {
      Direct(exports[own() % 3], own, slot);
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + own() % 5));
    }
  });
  testing::WaitUntil([&] { return begun.load(); }, std::chrono::seconds(5));
  if (startUnderWay) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the start waits for its names
  // Selections of the slot that may have changed it: begun and not refused
  // (callbacks try now and then, and are refused while the release runs).
  auto changing = [&] { return selectionsBegun_[slot] - selectionsTurnedAway_[slot]; };
  const uint64_t selections = changing();
  const uint64_t loads = loadsBegun_;
  const int32_t result = Direct("QVL_SelectAdapter (release)", random, slot);
  if (result == QVL_OK) ++releases_;
  released = true;
  prober.join();
  // Whether the slot has had no selection but this release that may have
  // changed it, and no load.
  auto alone = [&] { return changing() == selections + 1 && loadsBegun_ == loads && loadsRunning_ == 0; };
  if (result != QVL_OK || !alone()) return;
  const int32_t words[] = {QVL_RecordingStatus(slot), QVL_AcyclicCommunicationStatus(slot), QVL_TestStatus(slot),
                           QVL_SoftwareDownloadStatus(slot)};
  if (alone() && std::any_of(std::begin(words), std::end(words), [](int32_t word) { return word != 0; })) {
    Problem("started after its release", "slot " + std::to_string(slot) +
                                             " released, then its status words (recording, acyclic, test, download) " +
                                             std::to_string(words[0]) + ", " + std::to_string(words[1]) + ", " +
                                             std::to_string(words[2]) + ", " + std::to_string(words[3]));
  }
}

void Session::Go(Clock::duration runTime, Clock::duration hang) {
  std::atomic<bool> stop{false}, clientsStop{false}, viewersStop{false};
  std::thread watchdog([&] { Watch(stop, hang); });
  std::thread waits([&] { WatchWaits(stop); });
  std::thread viewer1([&] { ReadStreamFiles(viewersStop, 0); });
  std::thread viewer2([&] { ReadStreamFiles(viewersStop, 1); });
  std::thread planter([&] { Plant(stop); });
  std::thread locks([&] { WatchLocks(stop); });
  std::mt19937_64 random(seed_);
  t_client = true;
  const auto end = Clock::now() + runTime;
  endMs_ = NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count();
  working_ = true;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([this, i, &clientsStop] {
      std::mt19937_64 random(seed_ + static_cast<uint64_t>(i) + 1);
      t_client = true;
      while (!clientsStop) {
        CallOne(random);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    });
  }
  // Work for 40 % of the run (at least 12 s), then change for 2 s after the
  // releases, and again.
  const auto begun = Clock::now();
  auto at = [&] { return std::to_string((Clock::now() - begun) / std::chrono::milliseconds(100) / 10.0).substr(0, 4); };
  while (Clock::now() < end) {
    timeline_ += " work " + at();
    const auto phase = Clock::now();
    Prepare(random, end);
    timeline_ += " (ready " + at() + ")";
    ++phases_;
    working_ = true;
    const auto work = std::max<Clock::duration>(std::chrono::seconds(12), runTime * 2 / 5);
    const auto change = std::min(end, phase + work - std::chrono::milliseconds(random() % 2000));
    // The planter leaves the names of the seconds of the change's first
    // recording free.
    std::this_thread::sleep_until(change - std::chrono::seconds(3));
    quiet_ = true;
    std::this_thread::sleep_until(change);
    // A change takes a few seconds: none in the last ones, which are work.
    if (end - Clock::now() < std::chrono::seconds(6)) {
      quiet_ = false;
      std::this_thread::sleep_until(end);
      break;
    }
    timeline_ += ", change " + at();
    working_ = false;
    Churn(random);
    quiet_ = false;
    timeline_ += " (released " + at() + ")";
    std::this_thread::sleep_until(std::min(end, Clock::now() + std::chrono::seconds(2)));
    timeline_ += ";";
  }
  timeline_ += ", end " + at();
  // The viewers let go first: the end's unload waits for no reader. It
  // comes while the clients still work on the loaded slots, so that their
  // exports under way meet it; the clients load nothing again.
  viewersStop = true;
  viewer1.join();
  viewer2.join();
  {
    Inside inside("QVL_DriverUnload at the end");
    const uint64_t begun = Now();
    BeginLoad();
    QVL_DriverUnload();
    EndLoad(begun, "QVL_DriverUnload at the end");
  }
  timeline_ += ", unloaded " + at();
  clientsStop = true;
  for (std::thread& client : clients) client.join();
  std::vector<std::thread> helpers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    helpers.swap(helpers_);
  }
  for (std::thread& helper : helpers) helper.join();
  stop = true;
  planter.join();
  locks.join();
  waits.join();
  watchdog.join();
}

// Counts, for every thread inside an export, the time it sleeps on a mutex
// whose holder, or the holder at the end of a chain of such sleeps, is
// runnable and waits for the processor: then the export waits for a busy
// machine, not for anything of the library's. Sampled every 10 ms; of each
// interval, as much is counted as the holder spent waiting for the
// processor (nothing when either reading of its count failed). A holder
// that runs, or that sleeps on anything else (a join, a reader's file, a
// callback), leaves the wait the export's own.
void Session::WatchWaits(const std::atomic<bool>& stop) {
  struct Seen {
    int64_t since = 0;  // of the call it was seen in
    Clock::time_point at;
    pid_t holder = 0;
    int64_t holderQueued = -1;
  };
  std::map<pid_t, Seen> seen;
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<pid_t, Seen> next;
    for (Where& where : g_where) {
      const int64_t since = where.since;
      if (!where.what || since == 0 || where.bound == 0) continue;
      const pid_t tid = where.tid;
      Seen now{since, Clock::now(), testing::RunnableHolder(tid)};
      if (now.holder) now.holderQueued = Queued(now.holder);
      const auto last = seen.find(tid);
      if (now.holder && last != seen.end() && last->second.since == since && last->second.holder == now.holder &&
          now.holderQueued >= 0 && last->second.holderQueued >= 0) {
        where.excused += std::min<int64_t>((now.at - last->second.at) / std::chrono::nanoseconds(1),
                                           now.holderQueued - last->second.holderQueued);
      }
      next[tid] = now;
    }
    seen.swap(next);
  }
}

// Aborts with every thread's stack when a call does not come back.
void Session::Watch(const std::atomic<bool>& stop, Clock::duration hang) {
  const int64_t hangMs = std::chrono::duration_cast<std::chrono::milliseconds>(hang).count();
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = NowMs();
    for (int i = 0; i < kWheres; ++i) {
      // `since` is 0 while the thread is in no call; it is set before and
      // restored after `what`.
      const int64_t since = g_where[i].since;
      const char* what = g_where[i].what;
      if (since == 0 || !what) continue;
      const int64_t bound = g_where[i].bound;
      if (bound > 0 && now - since > bound + 500 && !stallStacksPrinted_ &&
          OwnTime(g_where[i], (now - since) * 1'000'000, g_where[i].tid) / 1'000'000 > bound + 500 &&
          !stallStacksPrinted_.exchange(true)) {
        std::fprintf(stderr, "\nThe stacks when thread %d had been in %s for %lld ms:\n", g_where[i].tid.load(), what,
                     static_cast<long long>(now - since));
        PrintAllStacks();
      }
      if (now - since < hangMs) continue;
      std::fprintf(stderr, "\nFailure: thread %d has been in %s for %lld s (QUORVEL_RANDOM_SEED=%llu)\n",
                   g_where[i].tid.load(), what, static_cast<long long>((now - since) / 1000),
                   static_cast<unsigned long long>(seed_));
      for (const Where& where : g_where) {
        if (const char* other = where.what; other && where.since) {
          std::fprintf(stderr, "  thread %d in %s for %lld ms\n", where.tid.load(), other,
                       static_cast<long long>(now - where.since));
        }
      }
      g_stacksPrinted = true;
      PrintAllStacks();
      std::abort();
    }
  }
}

// The stream files of the run, newest last.
std::vector<fs::path> StreamFiles(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".tts" && it->is_regular_file(error) && !it->is_symlink(error))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A viewer of another program: opens every new stream file as soon as it
// appears and holds a read transaction on it (mostly a glance, now and then
// longer than the library waits); and takes turns with the other viewer on
// the files being recorded, each holding 0.3 s with 0.05 s between, the two
// staggered so that one always holds. While the adapters are released it
// holds every file for seconds.
void Session::ReadStreamFiles(const std::atomic<bool>& stop, int viewer) {
  std::mt19937_64 random(seed_ ^ (0x5EEDull + static_cast<uint64_t>(viewer)));
  std::set<fs::path> seen;
  std::vector<std::pair<sqlite3*, Clock::time_point>> held;
  auto hold = [&](const fs::path& file, Clock::duration length) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM STREAM_TelegramData;", nullptr, nullptr, nullptr) == SQLITE_OK) {
      held.emplace_back(db, Clock::now() + length);
      ++readerHolds_;
    } else {
      sqlite3_close(db);
    }
  };
  if (viewer == 1) std::this_thread::sleep_for(std::chrono::milliseconds(175));
  auto nextTurn = Clock::now();
  auto nextLongLook = Clock::now();
  bool longHold = false;
  while (!stop) {
    const std::vector<fs::path> files = StreamFiles(Output());
    for (const fs::path& file : files) {
      if (!seen.insert(file).second || viewer == 1) continue;
      hold(file, std::chrono::milliseconds(random() % 16 ? random() % 2000 : 3000 + random() % 6000));
    }
    if (holdLong_ && !longHold) {
      // Every file of the run, for 2.5 to 3.5 s.
      for (const fs::path& file : files) hold(file, std::chrono::milliseconds(2500 + random() % 1000));
      ++longHolds_;
    }
    longHold = holdLong_;
    // Now and then a long look at a file being recorded.
    if (viewer == 0 && working_ && Clock::now() >= nextLongLook) {
      std::map<fs::path, fs::path> newest;
      for (const fs::path& file : files) newest[file.parent_path()] = file;
      if (!newest.empty()) {
        hold(std::next(newest.begin(), static_cast<long>(random() % newest.size()))->second,
             std::chrono::milliseconds(3000 + random() % 3000));
        ++longHolds_;
      }
      nextLongLook = Clock::now() + std::chrono::milliseconds(500 + random() % 1500);
    }
    if (Clock::now() >= nextTurn) {
      // The files recorded now: the newest of each folder.
      std::map<fs::path, fs::path> newest;
      for (const fs::path& file : files) newest[file.parent_path()] = file;
      for (const auto& [folder, file] : newest) hold(file, std::chrono::milliseconds(300));
      nextTurn = Clock::now() + std::chrono::milliseconds(350);
    }
    for (auto it = held.begin(); it != held.end();) {
      if (Clock::now() < it->second && !stop) {
        ++it;
        continue;
      }
      sqlite3_exec(it->first, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(it->first);
      it = held.erase(it);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& [db, until] : held) {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}

// The name of a slot's stream file of the second `at`.
std::string StreamFileName(const fs::path& folder, time_t at) {
  tm local{};
  localtime_r(&at, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H.%M.%S", &local);
  return (folder / ("TlxTelegramStream_" + std::string(stamp))).string();
}

// Another program's thing at `name`: a FIFO, a symbolic link to another
// program's file, or another program's file (`what` 0, 1, 2). False when
// the name is taken already.
bool Session::PlantAt(const std::string& name, int what) {
  std::error_code error;
  if (fs::symlink_status(name, error).type() != fs::file_type::not_found) return false;
  Planted plant{name, Planted::kFile};
  switch (what) {
    case 0:
      plant.what = Planted::kFifo;
      if (mkfifo(name.c_str(), 0644) != 0) return false;
      break;
    case 1:
      plant.what = Planted::kLink;
      if (symlink(canary_.c_str(), name.c_str()) != 0) return false;
      break;
    default:
      std::ofstream(name) << "another program's file\n";
  }
  std::lock_guard<std::mutex> guard(plantedLock_);
  planted_list_.push_back(plant);
  ++planted_;
  return true;
}

// Another program's things at the names a recording of a slot will take:
// the first file's name for the next seconds, its catalog's and its first
// continuation's.
void Session::Plant(const std::atomic<bool>& stop) {
  std::mt19937_64 random(seed_ ^ 0x9A4Dull);
  int planted = 0;
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::error_code error;
    std::set<fs::path> folders;
    for (fs::recursive_directory_iterator it(Output(), error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() == "TlxTelegramStream" && it->is_directory(error)) folders.insert(it->path());
    }
    if (folders.empty() || planted >= 60 || quiet_) continue;
    const fs::path folder = *std::next(folders.begin(), static_cast<long>(random() % folders.size()));
    const std::string base = StreamFileName(folder, time(nullptr) + 1 + static_cast<time_t>(random() % 3));
    const std::string names[] = {base + ".tts", base + ".ttc", base + "_02.tts"};
    const std::string& name = names[random() % 3];
    if (PlantAt(name, static_cast<int>(random() % 3))) ++planted;
  }
}

// Takes the names a recording of `slot` gets in this second and the next
// two (another program's files), so that a start of it waits for the next
// second twice before it finds that it cannot make its file (monitoring
// goes on for its callback). False when the slot's adapter is not known.
bool Session::TakeNextNames(int32_t slot) {
  DriverStatusRecord status{};
  if (QVL_DriverStatus(slot, &status) != QVL_OK || status.usbNumber < 0) return false;
  char adapter[80];
  std::snprintf(adapter, sizeof adapter, "Driver%02d_Adapter-HEX%02d-USB%02d", static_cast<int>(slot),
                static_cast<int>(status.hexAddress), static_cast<int>(status.usbNumber));
  const fs::path folder = fs::path(Output()) / adapter / "TlxTelegramStream";
  std::error_code error;
  fs::create_directories(folder, error);
  const time_t now = time(nullptr);
  for (time_t at = now; at <= now + 2; ++at) PlantAt(StreamFileName(folder, at) + ".tts", 2);
  return true;
}

// A held adapter's lock entry stays fresh: refreshed within its period
// plus a margin.
void Session::WatchLocks(const std::atomic<bool>& stop) {
  std::set<std::string> staleSeen;
  bool staleStacksPrinted = false;
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (const auto& [entry, refreshed] : LockEntries()) {
      const int64_t age = time(nullptr) - refreshed;
      // Once per refresh: an entry refreshed again may go stale again.
      if (age > kLockPeriodSeconds + kLockMarginSeconds &&
          staleSeen.insert(entry + "@" + std::to_string(refreshed)).second) {
        // Whether a release or unload of the entry's slot (the slot of its
        // HEX address while working) ran while the entry aged: one that
        // ended with the last refresh (a new claim) does not count.
        const int64_t since = NowMs() - (age - 2) * 1000;
        const int hex = std::atoi(entry.c_str() + 9);
        const bool ending =
            loadsRunning_ > 0 || lastLoadEnd_ >= since ||
            (hex >= 1 && hex <= kMaxSlots && lastTeardown_[hex - 1] >= since) ||
            std::any_of(std::begin(ending_), std::end(ending_), [](const std::atomic<int>& n) { return n > 0; });
        Problem("lock entry stale", "lock entry " + entry + " not refreshed for " + std::to_string(age) +
                                        " s while its adapter was held" +
                                        (ending ? " (a release or unload was waiting)" : ""));
        if (!ending && !staleStacksPrinted) {
          staleStacksPrinted = true;
          std::fprintf(stderr, "\nThe stacks when lock entry %s went stale:\n", entry.c_str());
          PrintAllStacks();
        }
      }
    }
  }
}

void Session::CheckPlanted() {
  std::ifstream canary(canary_);
  std::string text((std::istreambuf_iterator<char>(canary)), std::istreambuf_iterator<char>());
  if (text != "another program's file\n") Problem("planted changed", "the file a planted link points to was changed");
  for (const Planted& plant : planted_list_) {
    struct stat info {};
    if (lstat(plant.path.c_str(), &info) != 0) {
      Problem("planted changed", plant.path + " is gone");
      continue;
    }
    bool same = false;
    if (plant.what == Planted::kFifo) same = S_ISFIFO(info.st_mode);
    if (plant.what == Planted::kLink) same = S_ISLNK(info.st_mode) && fs::read_symlink(plant.path) == canary_;
    if (plant.what == Planted::kFile) {
      std::ifstream file(plant.path);
      std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      same = S_ISREG(info.st_mode) && content == "another program's file\n";
    }
    if (!same) Problem("planted changed", plant.path + " was changed");
  }
}

// Every accepted job had one final report, every accepted request one result.
void Session::CheckUses() {
  std::lock_guard<std::mutex> guard(usesLock_);
  for (Use& use : uses_) {
    if (!use.accepted) continue;
    const std::string what = std::string(use.start) + " on slot " + std::to_string(use.slot);
    if (use.kind == Use::kDownload && use.finals != 1)
      Problem("report order", "download job of " + what + ": " + std::to_string(use.finals) + " final reports");
    // A custom telegram that is no request gets no result.
    const bool custom = std::strcmp(use.start, "TEST_SendCustomAcyclicTelegram") == 0;
    if ((use.kind == Use::kAcyclic || use.kind == Use::kSequence) && use.calls != 1 && !(custom && use.calls == 0))
      Problem("acyclic results", what + ": " + std::to_string(use.calls) + " results");
  }
}

long long Rows(const std::string& file) {
  sqlite3* db = nullptr;
  long long rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM STREAM_TelegramData", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// A recording's file holds every telegram delivered to its callback, unless
// the recorder said why not.
// A recording is left out when what its recorder says cannot be heard (its
// slots were loaded without an event callback, or while another load ran).
void Session::CheckRecordedFiles() {
  std::lock_guard<std::mutex> guard(usesLock_);
  for (Use& use : uses_) {
    if (use.kind != Use::kMonitoring || !use.accepted || use.path.empty()) continue;
    ++recordings_;
    if (!use.heard || use.loads == UINT64_MAX) {
      ++recordingsUnheard_;
      continue;
    }
    {
      std::lock_guard<std::mutex> troubles(lock_);
      if (recorderTrouble_.count(use.slot)) continue;
    }
    ++recordingsChecked_;
    const long long rows = Rows(use.path);
    if (rows < use.telegrams) {
      Problem("telegrams missing", use.path + " holds " + std::to_string(rows) + " telegrams of " +
                                       std::to_string(use.telegrams.load()) + " delivered");
    }
  }
}

std::string Session::Summary(int files) {
  std::lock_guard<std::mutex> guard(lock_);
  std::ostringstream text;
  text << "results by export:\n";
  for (const auto& [name, codes] : results_) {
    text << "  " << name << " (longest "
         << std::chrono::duration_cast<std::chrono::milliseconds>(longest_[name]).count() << " ms, of its own "
         << std::chrono::duration_cast<std::chrono::milliseconds>(longestOwn_[name]).count() << " ms):";
    for (const auto& [code, count] : codes) text << " " << code << "x" << count;
    text << "\n";
  }
  int calls = 0;
  for (const auto& [code, count] : codes_) calls += count;
  text << "calls per result (of " << calls << " that return a code):";
  for (const auto& [code, count] : codes_) {
    text << " " << code << " " << std::fixed << std::setprecision(1) << 100.0 * count / std::max(calls, 1) << "%";
  }
  text << "\nphases of work " << phases_ << " (" << timeline_ << " s)"
       << "; selections of other slots from callbacks: " << selectionsTaken_ << " taken, " << selectionsRefused_
       << " refused, " << selectionsOther_ << " other; depth-2 callbacks " << depthTwo_ << "; slow callbacks "
       << longBlocks_ << ", waits for another thread " << handedOver_ << "\nreleases while readers held the files "
       << releases_ << " (with an acyclic sequence under way " << sequencesBeforeRelease_
       << ", with a start of monitoring held up " << startsHeld_ << ")\nmonitorings started " << monitoringsStarted_
       << " (deliveries " << deliveries_ << "), stream files " << files << "; downloads started " << downloadsStarted_
       << " (final reports: " << downloadsSucceeded_ << " succeeded, " << downloadsFailed_
       << " failed); acyclic operations started " << acyclicStarted_ << "\nrecordings with a file " << recordings_
       << ", their telegrams checked " << recordingsChecked_ << " (" << recordingsUnheard_
       << " not heard, the rest on slots whose recorder said it lost telegrams:";
  for (const auto& [code, count] : troubleCodes_) text << " " << code << "x" << count;
  text << "; and " << startsWithoutFile_ << " said so of starts that made no file); reader holds " << readerHolds_
       << " (long holds " << longHolds_ << "); things planted " << planted_ << "\n";
  return text.str();
}

// Mostly a loaded slot; sometimes an index that no load makes valid.
int32_t Caller::Slot() {
  if (forced) {
    slot = forcedSlot;
    return slot;
  }
  if (!OneIn(12)) {
    slot = Below(run.Slots());
    // Acyclic work keeps off the slot of downloads but now and then, what
    // lasts (monitoring, test telegrams, the status input, a new adapter)
    // always; downloads mostly go to it.
    if (slot == run.DownloadSlot() && (group == Group::kMonitoring || group == Group::kTest ||
                                       group == Group::kSelection || (group == Group::kAcyclic && !OneIn(100))))
      slot = (slot + 1) % run.Slots();
    if (group == Group::kDownload && run.DownloadSlot() >= 0 && !OneIn(4)) slot = run.DownloadSlot();
    return slot;
  }
  if (returns == Returns::kWord) Expect(0);
  if (returns == Returns::kCode || returns == Returns::kAnswer) Expect(QVL_INVALID_ADAPTER_THREAD_INDEX);
  const int32_t bad[] = {-1, 32, 1000, INT_MIN};
  return bad[Below(4)];
}

Use* Of(intptr_t context) { return reinterpret_cast<Use*>(context); }

// Each callback is marked as running from its first line on.
int32_t OnEvent(intptr_t context, const EventRecord* record) {
  Session::InCallback running("EventCallback", Of(context));
  Run().Event(Of(context), record);
  return 0;
}
void OnTelegrams(intptr_t context, int32_t driverIndex, int32_t count, const TelegramRecord*) {
  Session::InCallback running("MonitoringCallback", Of(context));
  Run().Telegrams(Of(context), driverIndex, count);
}
void OnAcyclic(intptr_t context, int32_t driverIndex, const AcyclicResult*) {
  Session::InCallback running("AcyclicCallback", Of(context));
  Run().FromCallback(Of(context), driverIndex, true);
}
void OnSequence(intptr_t context, int32_t driverIndex, int32_t, const AcyclicResult*) {
  Session::InCallback running("AcyclicSequenceCallback", Of(context));
  Run().FromCallback(Of(context), driverIndex, true);
}
void OnStatusInput(intptr_t context, int32_t driverIndex, int32_t) {
  Session::InCallback running("StatusInputCallback", Of(context));
  Run().FromCallback(Of(context), driverIndex, false);
}
void OnDownload(intptr_t context, int32_t driverIndex, int32_t kind, const char* text) {
  Session::InCallback running("DownloadCallback", Of(context));
  Run().Report(Of(context), driverIndex, kind, text);
}

// A read or write of the device, or (not in the phases' calls) anything.
AcyclicRequest RandomRequest(Caller& c) {
  AcyclicRequest request{};
  request.type = 5;
  switch (c.Below(c.forced ? 3 : 4)) {
    case 0:  // identity
      request.objectNo = 32518;
      request.subNo = 29;
      request.controlByte = 0xC0;
      break;
    case 1:
      request.objectNo = 33019;
      request.subNo = 33;
      request.controlByte = 0xC0;
      break;
    case 2:
      request.objectNo = 33019;
      request.subNo = 33;
      request.controlByte = 0xC1;
      request.dataCount = 2;
      request.data[0] = static_cast<uint8_t>(c.Below(256));
      request.data[1] = 1;
      break;
    default:  // anything, often out of range
      request.objectNo = c.Between(-1, 70000);
      request.subNo = c.Between(-1, 300);
      request.controlByte = c.Between(0, 300);
      request.dataCount = c.Between(-1, 130);
  }
  return request;
}

// A use of `kind` for the call's callback (null: the call passes none).
Use* UseFor(Caller& c, Use::Kind kind, int32_t slot, const char* start) {
  if (c.OneIn(4)) return nullptr;
  c.use = c.run.NewUse(kind, slot, start);
  return c.use;
}
int32_t Accept(Caller& c, int32_t result) {
  if (c.use && result == QVL_OK) c.use->accepted = true;
  return result;
}

// The writers of the conversion exports: a null array gives 100503, a
// short one `shortCode`; else the value's bytes, which the reader gives back.
template <typename T, typename Write, typename Read>
int32_t WriteAndRead(Caller& c, int32_t size, int32_t shortCode, T value, Write write, Read read) {
  uint8_t bytes[16] = {};
  const int32_t arraySize = c.OneIn(6) ? c.Between(-1, size - 1) : c.Between(size, 16);
  uint8_t* array = c.OrNull(bytes);
  c.Expect(!array ? QVL_NULL_POINTER : arraySize < size ? shortCode : QVL_OK);
  const int32_t result = write(value, arraySize, array);
  if (result == QVL_OK && !(read(bytes) == value || (value != value && read(bytes) != read(bytes)))) {
    c.run.Problem("result", "a conversion did not read back what it wrote");
  }
  return result;
}
// The readers: a null pointer gives 0.
template <typename Read>
int32_t ReadBytes(Caller& c, Read read) {
  uint8_t bytes[8];
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(c.Below(256));
  const uint8_t* array = c.OrNull(bytes);
  const auto value = read(array);
  if (!array && value != 0) c.run.Problem("result", "a conversion read a null pointer as not 0");
  return 0;
}

std::vector<Action> Session::MakeActions() {
  const std::string firmware = Simulator::FirmwareFolder();
  using R = Returns;
  using G = Group;
  using W = Wait;
  // While working, a client selects a slot's own adapter again (its uses
  // end) and releases none.
  auto select = [this](Caller& c, int32_t type, int32_t address, int32_t force) {
    const int32_t slot = c.Slot();
    if (working_ && !c.inCallback && slot >= 0 && slot < slots_) {
      type = QVL_ADAPTER_BY_HEX_ADDRESS;
      address = slot + 1;
    }
    const bool valid = slot >= 0 && slot < kMaxSlots;
    // Whether the slot's worker runs throughout: its adapter is open, and no
    // other selection, load or unload of it runs or begins meanwhile.
    const uint64_t selections = valid ? selectionsBegun_[slot].load() : 0;
    const uint64_t loads = loadsBegun_;
    const bool alone = valid && ending_[slot] == 0 && loadsRunning_ == 0;
    const bool open = valid && c.inCallback && (QVL_ConnectionStatus(slot) & QVL_CONNECTION_ADAPTER_OPENED) != 0;
    if (valid) {
      ++ending_[slot];
      ++selectionsBegun_[slot];
    }
    const int32_t result = QVL_SelectAdapter(slot, type, address, force);
    if (valid) lastEnding_[slot] = NowMs();
    // Past the slot's own refusals the selection released the slot's adapter.
    const bool refused = result == QVL_INVALID_ADAPTER_THREAD_INDEX || result == 100112 || result == 100113 ||
                         result == QVL_OUT_OF_RANGE;
    if (valid && !refused) lastTeardown_[slot] = NowMs();
    if (valid && refused) ++selectionsTurnedAway_[slot];
    if (valid) --ending_[slot];
    if (open && alone && selectionsBegun_[slot] == selections + 1 && loadsBegun_ == loads && loadsRunning_ == 0 &&
        result != QVL_INVALID_ADAPTER_THREAD_INDEX && result != 100112 && result != 100113 &&
        result != QVL_OUT_OF_RANGE) {
      Problem("selection in a callback", "QVL_SelectAdapter inside a callback switched slot " + std::to_string(slot) +
                                             " while its worker ran (returned " + std::to_string(result) + ")");
    }
    return result;
  };
  return {
      // Slots: load and unload (refused inside callbacks), status, log.
      {"QVL_DriverLoad", 3, R::kCode, G::kLoad, W::kTeardown,
       [this, firmware](Caller& c) {
         int32_t count = c.forced ? slots_ : c.OneIn(8) ? (c.OneIn(2) ? 0 : 33) : c.Between(1, slots_);
         const char* folder = c.OneIn(10) ? nullptr : firmware.c_str();
         if (c.inCallback) {
           c.Expect(QVL_INVALID_ADAPTER_THREAD_INDEX);
         } else {
           c.Expect(count < 1 || count > 32 ? QVL_OUT_OF_RANGE : folder ? QVL_OK : QVL_NULL_POINTER);
         }
         Use* use = c.OneIn(10) ? nullptr : (c.use = NewLoadUse());
         const uint64_t loads = loadsBegun_;
         const bool alone = loadsRunning_ == 1;
         const int32_t result =
             Accept(c, QVL_DriverLoad(count, c.Below(2), folder, use ? OnEvent : nullptr, Context(use)));
         if (result == QVL_OK) heard_ = use && alone && loadsRunning_ == 1 && loadsBegun_ == loads;
         return result;
       }},
      {"QVL_DriverLoad_VEE", 1, R::kCode, G::kLoad, W::kTeardown,
       [this, firmware](Caller& c) {
         int32_t count = c.OneIn(8) ? 33 : c.Between(1, slots_);
         c.Expect(c.inCallback ? QVL_INVALID_ADAPTER_THREAD_INDEX : count > 32 ? QVL_OUT_OF_RANGE : QVL_OK);
         const int32_t result = QVL_DriverLoad_VEE(count, c.Below(2), firmware.c_str());
         if (result == QVL_OK) heard_ = false;  // no event callback
         return result;
       }},
      {"QVL_DriverUnload", 2, R::kVoid, G::kLoad, W::kTeardown,
       [](Caller&) {
         QVL_DriverUnload();
         return 0;
       }},
      {"QVL_DriverStatus", 600, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         DriverStatusRecord record{};
         return QVL_DriverStatus(c.Slot(), c.OrNull(&record));
       }},
      {"QVL_EnableVerboseMode", 100, R::kCount, G::kOther, W::kNone,
       [](Caller& c) { return QVL_EnableVerboseMode(c.Below(2)); }},
      {"QVL_SetOutputPath", 20, R::kVoid, G::kOther, W::kNone,
       [this](Caller&) {
         QVL_SetOutputPath(Output().c_str());
         return 0;
       }},
      {"QVL_AppendToLogFile", 300, R::kVoid, G::kOther, W::kNone,
       [](Caller& c) {
         const int32_t codes[] = {0, 123, 100109, 200101, 300000, 400012};
         std::string text(c.OneIn(4) ? 2000 : 10, 'x');
         QVL_AppendToLogFile(c.Slot(), codes[c.Below(6)], c.OrNull("random client"), c.OrNull(text.c_str()));
         return 0;
       }},

      // Scan, selection and release, of any slot.
      {"QVL_ScanUSB", 5, R::kCount, G::kOther, W::kSelection, [](Caller&) { return QVL_ScanUSB(); }},
      {"QVL_ScanAdapter", 200, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         AdapterDescriptor list[8];
         return QVL_ScanAdapter(c.Between(0, 8), c.OrNull(list));
       }},
      {"QVL_ScanAdapter_VEE", 200, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         int32_t values[24];
         return QVL_ScanAdapter_VEE(c.Between(0, 24), c.OrNull(values));
       }},
      {"QVL_SelectAdapter", 40, R::kCode, G::kSelection, W::kSelection,
       [this, select](Caller& c) {
         if (c.forced) return select(c, QVL_ADAPTER_BY_HEX_ADDRESS, c.argument, 0);
         int32_t type = c.OneIn(3) ? c.Between(1, 2) : QVL_ADAPTER_BY_HEX_ADDRESS;
         int32_t address = type == QVL_ADAPTER_BY_HEX_ADDRESS ? c.Between(1, slots_) : c.Between(0, slots_);
         if (c.OneIn(10)) address = c.OneIn(2) ? 256 : -2;
         return select(c, type, address, c.OneIn(4) ? 0x100 : c.Below(2));
       }},
      {"QVL_SelectAdapter (release)", 10, R::kCode, G::kSelection, W::kSelection,
       [select](Caller& c) { return select(c, c.Below(3), -1, 0); }},

      // Status words and queries.
      {"QVL_ConnectionStatus", 600, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return QVL_ConnectionStatus(c.Slot()); }},
      {"QVL_TestStatus", 200, R::kWord, G::kOther, W::kNone, [](Caller& c) { return QVL_TestStatus(c.Slot()); }},
      {"QVL_AcyclicCommunicationStatus", 200, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return QVL_AcyclicCommunicationStatus(c.Slot()); }},
      {"QVL_RecordingStatus", 300, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return QVL_RecordingStatus(c.Slot()); }},
      {"QVL_SoftwareDownloadStatus", 200, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return QVL_SoftwareDownloadStatus(c.Slot()); }},
      {"QVL_AdapterLogoutThreshold", 200, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return QVL_AdapterLogoutThreshold(c.Slot()); }},
      {"QVL_IsAdapterReadyForUse", 200, R::kAnswer, G::kOther, W::kNone,
       [](Caller& c) { return QVL_IsAdapterReadyForUse(c.Slot()); }},
      {"QVL_IsAdapterConnected", 200, R::kAnswer, G::kOther, W::kNone,
       [](Caller& c) { return QVL_IsAdapterConnected(c.Slot()); }},
      {"QVL_IsAdapterLoggedIn", 200, R::kAnswer, G::kOther, W::kNone,
       [](Caller& c) { return QVL_IsAdapterLoggedIn(c.Slot()); }},
      {"QVL_QuorvelVersion", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         char version[] = "unknown";
         return QVL_QuorvelVersion(c.OrNull(version));
       }},
      {"QVL_AdapterFirmwareVersion", 200, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         char version[] = "unknown";
         return QVL_AdapterFirmwareVersion(c.Slot(), c.OneIn(10) ? version + 4 : c.OrNull(version));
       }},
      {"QVL_AdapterSettings", 200, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         int32_t v[4];
         return QVL_AdapterSettings(c.Slot(), &v[0], &v[1], c.OrNull(&v[2]), &v[3]);
       }},
      {"QVL_TlxEventText", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         std::string buffer(c.OneIn(8) ? 510 : 511, ' ');
         return QVL_TlxEventText(c.Between(-2, 400200), c.OrNull(buffer.data()));
       }},

      // Adapter settings; the token pair logs the adapter in.
      {"QVL_SetToken", 30, R::kCode, G::kSetup, W::kNone,
       [this](Caller& c) {
         int32_t slot = c.Slot();
         int32_t token = c.OneIn(10) ? 32 : 2 + (slot & 3);
         return QVL_SetToken(slot, token, 2 + ((slot + 1) % slots_));
       }},
      {"QVL_ForceColdstart", 5, R::kCode, G::kSetup, W::kNone, [](Caller& c) { return QVL_ForceColdstart(c.Slot()); }},
      {"QVL_SetAcyclicParameter", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) { return QVL_SetAcyclicParameter(c.Between(-1, 11)); }},
      {"QVL_SetAdapterTimestamp", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) { return QVL_SetAdapterTimestamp(c.Slot(), c.Below(2)); }},
      {"QVL_SetAdapterStatusInput", 100, R::kCode, G::kTest, W::kNone,
       [](Caller& c) {
         const int32_t slot = c.Slot();
         const int32_t on = c.Below(2);
         Use* use = on ? UseFor(c, Use::kStatusInput, slot, "QVL_SetAdapterStatusInput") : nullptr;
         return Accept(c, QVL_SetAdapterStatusInput(slot, on, use ? OnStatusInput : nullptr, Context(use)));
       }},
      {"QVL_SetAdapterChecksumControl", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         const int32_t types[] = {QVL_CHECKSUM_ADDITIVE, QVL_CHECKSUM_CRC_16, 2};
         return QVL_SetAdapterChecksumControl(c.Slot(), c.Below(2), types[c.Below(3)], c.Between(-1, 51));
       }},
      {"QVL_SetAdapterLogoutMode", 20, R::kCode, G::kSetup, W::kNone,
       [](Caller& c) { return QVL_SetAdapterLogoutMode(c.Slot(), c.Below(2)); }},
      {"QVL_SetAdapterLogoutThreshold", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) { return QVL_SetAdapterLogoutThreshold(c.Slot(), c.Between(99, 10001)); }},

      // Acyclic reads, writes and sequences, and their results.
      {"QVL_SendAcyclicRequest", 1000, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         AcyclicRequest request = RandomRequest(c);
         const int32_t slot = c.Slot();
         Use* use = UseFor(c, Use::kAcyclic, slot, "QVL_SendAcyclicRequest");
         return Accept(c, QVL_SendAcyclicRequest(slot, &request, use ? OnAcyclic : nullptr, Context(use)));
       }},
      {"QVL_SendAcyclicRequest_VEE", 300, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         AcyclicRequest r = RandomRequest(c);
         return QVL_SendAcyclicRequest_VEE(c.Slot(), r.type, r.objectNo, r.subNo, r.controlByte, r.dataCount,
                                           c.OrNull(r.data));
       }},
      {"QVL_SendAcyclicSequence", 500, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         AcyclicRequest requests[4];
         for (AcyclicRequest& request : requests) request = RandomRequest(c);
         const int32_t slot = c.Slot();
         const int32_t count = c.forced ? 4 : c.Between(0, 4);
         AcyclicRequest* list = c.OrNull(requests);
         const int32_t retries = c.Below(2);
         Use* use = UseFor(c, Use::kSequence, slot, "QVL_SendAcyclicSequence");
         return Accept(c,
                       QVL_SendAcyclicSequence(slot, count, list, retries, use ? OnSequence : nullptr, Context(use)));
       }},
      {"QVL_AcyclicResponse", 600, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         int32_t delay, control, count;
         return QVL_AcyclicResponse(c.Slot(), &delay, c.OrNull(&control), &count);
       }},
      {"QVL_AcyclicResponseData", 300, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         uint8_t data[129];
         return QVL_AcyclicResponseData(c.Slot(), c.Between(0, 129), c.OrNull(data));
       }},
      {"TEST_SendCustomCyclicTelegram", 25, R::kCode, G::kTest, W::kNone,
       [](Caller& c) {
         CustomCyclicTelegram telegram{};
         telegram.slot = c.Below(2);
         telegram.mode = c.Between(0, 256);
         telegram.dataCount = c.Between(0, 61);
         telegram.data[0] = 1;
         return TEST_SendCustomCyclicTelegram(c.Slot(), c.OrNull(&telegram));
       }},
      {"TEST_SendCustomCyclicTelegram_VEE", 25, R::kCode, G::kTest, W::kNone,
       [](Caller& c) {
         uint8_t data[61] = {1, 2, 3};
         return TEST_SendCustomCyclicTelegram_VEE(c.Slot(), c.Below(2), c.Between(0, 256), c.Between(0, 61),
                                                  c.OrNull(data));
       }},
      {"TEST_SendCustomAcyclicTelegram", 100, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         // A read of the identity, as the bus carries it, or anything.
         CustomAcyclicTelegram telegram{};
         telegram.dataCount = c.OneIn(8) ? c.Between(0, 140) : 136;
         for (uint8_t& byte : telegram.telegram) byte = static_cast<uint8_t>(c.Below(256));
         const int32_t slot = c.Slot();
         Use* use = UseFor(c, Use::kAcyclic, slot, "TEST_SendCustomAcyclicTelegram");
         return Accept(
             c, TEST_SendCustomAcyclicTelegram(slot, c.OrNull(&telegram), use ? OnAcyclic : nullptr, Context(use)));
       }},
      {"TEST_SendCustomAcyclicTelegram_VEE", 30, R::kCode, G::kAcyclic, W::kNone,
       [](Caller& c) {
         uint8_t data[140] = {};
         for (uint8_t& byte : data) byte = static_cast<uint8_t>(c.Below(256));
         return TEST_SendCustomAcyclicTelegram_VEE(c.Slot(), c.OneIn(8) ? c.Between(0, 140) : 136, c.OrNull(data));
       }},

      // Monitoring, with and without a file.
      {"QVL_StartMonitoring", 40, R::kCode, G::kMonitoring, W::kNone,
       [](Caller& c) {
         char* path = nullptr;
         const int32_t slot = c.Slot();
         const int32_t record = c.forced ? c.argument : c.Below(2);
         Use* use = UseFor(c, Use::kMonitoring, slot, "QVL_StartMonitoring");
         if (use) use->heard = c.run.Heard();
         Session::Start before = c.run.BeginStart(slot);
         const int32_t result =
             Accept(c, QVL_StartMonitoring(slot, &path, record, use ? OnTelegrams : nullptr, Context(use)));
         c.run.EndStart(std::move(before), path != nullptr);
         Session::lastPath_ = path ? path : "";
         if (result == QVL_OK && record && path) {
           ++c.run.recordingsStarted_;
           if (use) use->path = path;
         }
         return result;
       }},
      {"QVL_StartMonitoring_VEE", 10, R::kCode, G::kMonitoring, W::kNone,
       [](Caller& c) {
         char path[300] = {};
         const int32_t slot = c.Slot();
         Session::Start before = c.run.BeginStart(slot);
         const int32_t result = QVL_StartMonitoring_VEE(slot, c.Between(1, 300), path);
         c.run.EndStart(std::move(before), path[0] != '\0');
         return result;
       }},
      {"QVL_StopMonitoring", 10, R::kCode, G::kSetup, W::kNone, [](Caller& c) { return QVL_StopMonitoring(c.Slot()); }},
      {"QVL_SetMonitoringCallbackMode", 100, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         const int32_t mode = c.Below(2);
         const int32_t value = c.forced ? 100 : c.OneIn(10) ? c.Between(50, 10050) : c.Between(100, 1000);
         const int32_t slot = c.Slot();
         const int32_t result = QVL_SetMonitoringCallbackMode(slot, mode, value);
         // Out of range, unless the slot has gone meanwhile.
         if (slot >= 0 && (value < 100 || value > 10000) && result != QVL_INVALID_ADAPTER_THREAD_INDEX)
           c.Expect(QVL_OUT_OF_RANGE);
         return result;
       }},

      // Download configuration.
      {"QVL_SetDownloadConfigFile", 20, R::kCode, G::kOther, W::kNone,
       [this](Caller& c) {
         const std::string missing = Output() + "/none.ini";
         return QVL_SetDownloadConfigFile(c.OneIn(5) ? missing.c_str() : c.OrNull(Config().c_str()));
       }},
      {"INI_SectionAvailable", 20, R::kAnswer, G::kOther, W::kNone,
       [](Caller& c) {
         const char* names[] = {"Database", "Sensor", "sensor", "", "DBL German"};
         return INI_SectionAvailable(c.OrNull(names[c.Below(5)]));
       }},
      {"INI_DownloadSectionsInfo", 20, R::kCount, G::kOther, W::kNone,
       [](Caller&) { return INI_DownloadSectionsInfo(); }},
      {"INI_DownloadSections", 20, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         char buffer[256] = {};
         return INI_DownloadSections(c.Between(-1, 256), c.OrNull(buffer));
       }},
      {"INI_TargetSectionsInfo", 20, R::kWord, G::kOther, W::kNone,
       [](Caller& c) {
         const char* names[] = {"Database", "Sensor", "none"};
         return INI_TargetSectionsInfo(c.OrNull(names[c.Below(3)]));
       }},
      {"INI_TargetSections", 20, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         char buffer[256] = {};
         return INI_TargetSections(c.Between(-1, 256), c.OrNull(buffer));
       }},
      {"INI_ParameterStringInfo", 20, R::kWord, G::kOther, W::kNone,
       [](Caller& c) {
         const char* keys[] = {"Name", "Targets", "none"};
         return INI_ParameterStringInfo(c.OrNull("Sensor"), c.OrNull(keys[c.Below(3)]));
       }},
      {"INI_ParameterString", 20, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         char buffer[] = "................................................................";
         return INI_ParameterString(c.OrNull(buffer));
       }},
      {"INI_ParameterUInt", 20, R::kWord, G::kOther, W::kNone,
       [](Caller& c) {
         const char* keys[] = {"DownloadType", "SoftwareType", "none"};
         return INI_ParameterUInt(c.OrNull("Sensor"), c.OrNull(keys[c.Below(3)]));
       }},

      // Downloads: of files to a configured target (refused: no such
      // file), and custom downloads and uploads of the device's data flash.
      {"QVL_InitialiseDownload", 40, R::kCode, G::kDownload, W::kDownloadStart,
       [this](Caller& c) {
         const char* targets[] = {"Database", "Sensor", "DBL German", "none"};
         const std::string file = Output() + "/none.bin";
         const int32_t slot = c.Slot();
         Use* use = UseFor(c, Use::kDownload, slot, "QVL_InitialiseDownload");
         return Accept(c, QVL_InitialiseDownload(slot, c.OrNull(targets[c.Below(4)]), c.OrNull(file.c_str()),
                                                 use ? OnDownload : nullptr, Context(use)));
       }},
      {"QVL_InitialiseDownload_VEE", 10, R::kCode, G::kDownload, W::kDownloadStart,
       [this](Caller& c) {
         const std::string file = Output() + "/none.bin";
         return QVL_InitialiseDownload_VEE(c.Slot(), c.OrNull("Database"), c.OrNull(file.c_str()));
       }},
      {"QVL_InitialiseCustomDownload", 300, R::kCode, G::kDownload, W::kDownloadStart,
       [](Caller& c) {
         uint8_t data[512];
         for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
         const int32_t slot = c.Slot();
         const int32_t address = c.OneIn(10) ? -1 : c.Between(0, 0x4000);
         const int32_t size = c.OneIn(10) ? c.Between(-1, 512) : c.Between(1, 64);
         const uint8_t* array = c.OrNull(data);
         Use* use = UseFor(c, Use::kDownload, slot, "QVL_InitialiseCustomDownload");
         return Accept(
             c, QVL_InitialiseCustomDownload(slot, address, size, array, use ? OnDownload : nullptr, Context(use)));
       }},
      {"QVL_InitialiseCustomDownload_VEE", 30, R::kCode, G::kDownload, W::kDownloadStart,
       [](Caller& c) {
         uint8_t data[64] = {1, 2, 3};
         return QVL_InitialiseCustomDownload_VEE(c.Slot(), c.Between(0, 0x4000), c.Between(-1, 64), c.OrNull(data));
       }},
      {"QVL_InitialiseCustomUpload", 300, R::kCode, G::kDownload, W::kDownloadStart,
       [](Caller& c) {
         const int32_t slot = c.Slot();
         const int32_t address = c.OneIn(10) ? -1 : c.Between(0, 0x4000);
         const int32_t size = c.OneIn(10) ? c.Between(-1, 512) : c.Between(1, 64);
         Use* use = UseFor(c, Use::kDownload, slot, "QVL_InitialiseCustomUpload");
         return Accept(c, QVL_InitialiseCustomUpload(slot, address, size, use ? OnDownload : nullptr, Context(use)));
       }},
      {"QVL_InitialiseCustomUpload_VEE", 30, R::kCode, G::kDownload, W::kDownloadStart,
       [](Caller& c) { return QVL_InitialiseCustomUpload_VEE(c.Slot(), c.Between(0, 0x4000), c.Between(-1, 64)); }},
      {"QVL_UploadedData", 200, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         uint8_t data[512];
         return QVL_UploadedData(c.Slot(), c.Between(-1, 512), c.OrNull(data));
       }},
      {"QVL_DownloadProgress", 200, R::kCount, G::kOther, W::kNone,
       [](Caller& c) { return QVL_DownloadProgress(c.Slot()); }},
      {"QVL_SetAddressAndDataPointer", 50, R::kCode, G::kSetup, W::kNone,
       [](Caller& c) {
         return QVL_SetAddressAndDataPointer(c.Slot(), c.Between(0, 65536), c.Between(0, 65536), c.Between(0, 256),
                                             c.Between(0, 256));
       }},

      // Conversions and checksums: no slot, no state.
      {"CONV_Int8ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 1, QVL_INVALID_ARRAY_SIZE, static_cast<int8_t>(c.Between(-128, 127)),
             [](int8_t v, int32_t n, uint8_t* a) { return CONV_Int8ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToInt8(a); });
       }},
      {"CONV_Int16ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 2, QVL_OUT_OF_RANGE, static_cast<int16_t>(c.Between(-32768, 32767)),
             [](int16_t v, int32_t n, uint8_t* a) { return CONV_Int16ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToInt16(a); });
       }},
      {"CONV_UInt16ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 2, QVL_OUT_OF_RANGE, static_cast<uint16_t>(c.Between(0, 65535)),
             [](uint16_t v, int32_t n, uint8_t* a) { return CONV_UInt16ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToUInt16(a); });
       }},
      {"CONV_Int32ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 4, QVL_OUT_OF_RANGE, static_cast<int32_t>(c.random()),
             [](int32_t v, int32_t n, uint8_t* a) { return CONV_Int32ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToInt32(a); });
       }},
      {"CONV_UInt32ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 4, QVL_OUT_OF_RANGE, static_cast<uint32_t>(c.random()),
             [](uint32_t v, int32_t n, uint8_t* a) { return CONV_UInt32ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToUInt32(a); });
       }},
      {"CONV_Real32ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 4, QVL_OUT_OF_RANGE, static_cast<float>(c.Between(-100000, 100000)) / 7.0f,
             [](float v, int32_t n, uint8_t* a) { return CONV_Real32ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToReal32(a); });
       }},
      {"CONV_VEE_UInt32ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         const bool high = c.OneIn(6);
         const int32_t result = WriteAndRead(
             c, 4, QVL_OUT_OF_RANGE, static_cast<uint64_t>(static_cast<uint32_t>(c.random())),
             [&](uint64_t v, int32_t n, uint8_t* a) {
               return CONV_VEE_UInt32ToByteArray(static_cast<uint32_t>(v), high ? 1u : 0u, n, a);
             },
             [](const uint8_t* a) { return CONV_VEE_ByteArrayToUInt32(a); });
         if (high) c.Expect(QVL_OUT_OF_RANGE);
         return result;
       }},
      {"CONV_Int64ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 8, QVL_OUT_OF_RANGE, static_cast<int64_t>(c.random()),
             [](int64_t v, int32_t n, uint8_t* a) { return CONV_Int64ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToInt64(a); });
       }},
      {"CONV_UInt64ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 8, QVL_OUT_OF_RANGE, static_cast<uint64_t>(c.random()),
             [](uint64_t v, int32_t n, uint8_t* a) { return CONV_UInt64ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToUInt64(a); });
       }},
      {"CONV_Real64ToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         return WriteAndRead(
             c, 8, QVL_OUT_OF_RANGE, static_cast<double>(c.Between(-100000, 100000)) / 7.0,
             [](double v, int32_t n, uint8_t* a) { return CONV_Real64ToByteArray(v, n, a); },
             [](const uint8_t* a) { return CONV_ByteArrayToReal64(a); });
       }},
      {"CONV_ByteArrayToInt8", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToInt8(a); }); }},
      {"CONV_ByteArrayToInt16", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToInt16(a); }); }},
      {"CONV_ByteArrayToUInt16", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToUInt16(a); }); }},
      {"CONV_ByteArrayToInt32", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToInt32(a); }); }},
      {"CONV_ByteArrayToUInt32", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToUInt32(a); }); }},
      {"CONV_VEE_ByteArrayToUInt32", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_VEE_ByteArrayToUInt32(a); }); }},
      {"CONV_ByteArrayToInt64", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToInt64(a); }); }},
      {"CONV_ByteArrayToUInt64", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToUInt64(a); }); }},
      {"CONV_ByteArrayToReal32", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToReal32(a); }); }},
      {"CONV_ByteArrayToReal64", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) { return ReadBytes(c, [](const uint8_t* a) { return CONV_ByteArrayToReal64(a); }); }},
      {"CONV_ByteArrayToString", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         char text[] = "..........";
         const uint8_t bytes[] = "abcdefghijklmnop";
         char* t = c.OrNull(text);
         const int32_t size = c.Between(-1, 16);
         const uint8_t* b = c.OrNull(bytes);
         c.Expect(!t ? QVL_NULL_POINTER : size < 1 ? QVL_INVALID_ARRAY_SIZE : !b ? QVL_NULL_POINTER : QVL_OK);
         return CONV_ByteArrayToString(size, b, t);
       }},
      {"CONV_StringToByteArray", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         uint8_t bytes[16] = {};
         const int32_t size = c.Between(-1, 16);
         uint8_t* b = c.OrNull(bytes);
         const char* t = c.OrNull("a text");
         c.Expect(!b ? QVL_NULL_POINTER : size < 1 ? QVL_INVALID_ARRAY_SIZE : !t ? QVL_NULL_POINTER : QVL_OK);
         return CONV_StringToByteArray(t, size, b);
       }},
      {"CONV_ByteArrayToTelegram", 5, R::kCode, G::kOther, W::kNone,
       [](Caller& c) {
         TelegramRecord record{};
         uint8_t bytes[160];
         for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(c.Below(256));
         const int32_t length = c.Between(-1, 160);
         TelegramRecord* r = c.OrNull(&record);
         const uint8_t* b = c.OrNull(bytes);
         c.Expect(!r || (!b && length > 0) ? QVL_NULL_POINTER : QVL_OK);
         return CONV_ByteArrayToTelegram(r, static_cast<uint32_t>(c.random()), c.Below(2) ? 0xFFFFFFFFu : 0u, length,
                                         b);
       }},
      {"VRFY_Additive_8", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) {
         const uint8_t bytes[] = {1, 2, 3, 250};
         return static_cast<int32_t>(VRFY_Additive_8(c.Between(-1, 4), c.OrNull(bytes)));
       }},
      {"VRFY_Additive_16", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) {
         const uint8_t bytes[] = {1, 2, 3, 250};
         return static_cast<int32_t>(VRFY_Additive_16(c.Between(-1, 4), c.OrNull(bytes)));
       }},
      {"VRFY_CRC_CCITT16", 2, R::kWord, G::kOther, W::kNone,
       [](Caller& c) {
         const uint8_t bytes[] = {1, 2, 3, 250};
         return static_cast<int32_t>(VRFY_CRC_CCITT16(c.Between(-1, 4), c.OrNull(bytes), c.Below(2)));
       }},
  };
}

// A stream file agrees with itself: its counts are those of its rows.
std::vector<std::string> CheckStreamFile(const std::string& file) {
  std::vector<std::string> problems;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {file + ": cannot be opened"};
  }
  auto number = [&](const char* sql) -> long long {
    sqlite3_stmt* statement = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    } else {
      problems.push_back(file + ": " + sql + ": " + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    return value;
  };
  const long long rows = number("SELECT count(*) FROM STREAM_TelegramData");
  const long long total =
      number("SELECT CAST(value AS INTEGER) FROM STREAM_MetaData WHERE property = 'Total telegram count'");
  const long long distributed = number(
      "SELECT sum(floatAndTimestamp + float + double + longStatus + control + request + response + broadcast) "
      "FROM INDEX_DistributionOfTelegrams");
  const long long responses = number("SELECT count(*) FROM STREAM_TelegramData WHERE type < 0 OR type >= 5");
  const long long nonCyclic =
      number("SELECT CAST(value AS INTEGER) FROM STREAM_MetaData WHERE property = 'Non-Cyclic telegram count'");
  sqlite3_close(db);
  if (problems.empty() && (total != rows || distributed != rows || nonCyclic != responses)) {
    problems.push_back(file + ": " + std::to_string(rows) + " rows, " + std::to_string(responses) +
                       " not cyclic, but total " + std::to_string(total) + ", distribution " +
                       std::to_string(distributed) + ", non-cyclic " + std::to_string(nonCyclic));
  }
  return problems;
}

TEST(RandomizedInterface, ClientsAndCallbacksCallExportsAtRandom) {
  // A knob that is no number is refused before anything runs.
  uint64_t seed = 0;
  std::chrono::milliseconds runTime, hang, quick;
  try {
    using std::chrono::seconds;
    seed = testing::EnvWhole("QUORVEL_RANDOM_SEED", static_cast<uint64_t>(NowMs()));
    runTime = testing::EnvSeconds("QUORVEL_RANDOM_SECONDS", seconds(kDefaultSeconds));
    hang = testing::EnvSeconds("QUORVEL_RANDOM_HANG_SECONDS", seconds(60));
    quick = testing::EnvSeconds("QUORVEL_RANDOM_QUICK_SECONDS", seconds(2));
  } catch (const std::invalid_argument& refused) {
    FAIL() << refused.what();
  }
  g_seed = seed;
  std::fprintf(stderr, "QUORVEL_RANDOM_SEED=%llu QUORVEL_RANDOM_SECONDS=%g\n", static_cast<unsigned long long>(seed),
               runTime.count() / 1000.0);
  SCOPED_TRACE("QUORVEL_RANDOM_SEED=" + std::to_string(seed));
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action = {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // gdb may attach for the stacks
  const auto started = Clock::now();

  // The simulated world, advancing by itself on the real clock: one adapter
  // per slot, FX2 and EZ-USB in turn, some still without firmware.
  std::mt19937_64 random(seed);
  const int slots = 2 + static_cast<int>(random() % 3);
  setenv("QUORVEL_USB", "sim", 1);
  Simulator& sim = Simulator::Instance();
  sim.Clear();
  for (int i = 0; i < slots; ++i) {
    const uint8_t hexAddress = static_cast<uint8_t>(i + 1);
    const bool firmwareRunning = random() % 2 == 0;
    if (i % 2 == 0) {
      SimFx2Config config;
      config.adapter.hexAddress = hexAddress;
      config.firmwareRunning = firmwareRunning;
      sim.AddFx2Adapter(config);
    } else {
      SimEzUsbConfig config;
      config.adapter.hexAddress = hexAddress;
      config.firmwareRunning = firmwareRunning;
      sim.AddEzUsbAdapter(config);
    }
  }
  sim.AddFlowmeter();
  Session run(seed, slots, quick);
  g_run = &run;
  QVL_SetOutputPath(run.Output().c_str());
  QVL_SetDownloadConfigFile(run.Config().c_str());
  // What the process holds before the run, once the library has been used
  // (and a first thread has made ThreadSanitizer start its own).
  std::thread([] {}).join();
  ASSERT_EQ(QVL_DriverLoad(slots, 1, Simulator::FirmwareFolder().c_str(), nullptr, 0), QVL_OK);
  ASSERT_EQ(QVL_ScanUSB(), slots);
  const std::set<std::string> threads = Entries("/proc/self/task");
  const std::set<std::string> fds = Entries("/proc/self/fd");

  run.Go(runTime, hang);

  // Once the last worker has ended, the process is back where it started.
  auto added = [](const std::set<std::string>& before, const char* folder) {
    std::string text;
    for (const std::string& entry : Entries(folder)) {
      if (!before.count(entry)) text += " " + entry;
    }
    return text;
  };
  testing::WaitUntil([&] { return added(threads, "/proc/self/task").empty(); }, std::chrono::seconds(10));
  testing::WaitUntil([&] { return added(fds, "/proc/self/fd").empty(); }, std::chrono::seconds(10));
  std::string moreThreads = added(threads, "/proc/self/task");
  std::string moreFds = added(fds, "/proc/self/fd");
  if (!moreThreads.empty()) run.Problem("leak", "threads left:" + moreThreads);
  if (!moreFds.empty()) run.Problem("leak", "file descriptors left:" + moreFds);
  for (const auto& [entry, refreshed] : Session::LockEntries()) run.Problem("leak", "lock entry left: " + entry);
  run.CheckUses();
  run.CheckPlanted();
  run.CheckRecordedFiles();
  std::vector<fs::path> files = StreamFiles(run.Output());
  std::erase_if(files, [&](const fs::path& file) { return run.IsPlanted(file); });
  for (const fs::path& file : files) {
    for (const std::string& problem : CheckStreamFile(file)) run.Problem("stream file", problem);
  }

  std::fprintf(stderr, "%d slots, %lld s; %s", slots,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()),
               run.Summary(static_cast<int>(files.size())).c_str());
  const std::vector<std::string> problems = run.Problems();
  std::string all;
  for (const std::string& problem : problems) all += "\n  " + problem;
  EXPECT_TRUE(problems.empty()) << "QUORVEL_RANDOM_SEED=" << seed << all;
  g_run = nullptr;
}

}  // namespace
}  // namespace quorvel
