// The C interface under random use, in real time on real threads.
//
// For a bounded time (QUORVEL_RANDOM_SECONDS, default 20 s, 8 s under
// ThreadSanitizer) four client threads call exports picked at random from the
// table below, with arguments picked at random (mostly valid, sometimes a bad
// slot index, a null pointer, a value out of range), on two to four slots with
// as many simulated adapters (FX2 and EZ-USB, each at a HEX address of its
// own). Every callback the library calls (event, monitoring, acyclic, acyclic
// sequence, status input, download) calls a random export too, down to a
// bounded depth; load and unload from inside a callback must be refused. A
// download callback now and then blocks for longer than a lock entry stays
// fresh. Meanwhile another program opens every new stream file at once and
// holds a read transaction on it for a while, and watches the shared lock file.
//
// The run fails when a call does not return within QUORVEL_RANDOM_HANG_SECONDS
// (default 30 s: the stacks of all threads are printed and the program
// aborts), when a result is no code of the library or not the one the
// interface promises, when a start of monitoring waits QUORVEL_RANDOM_STALL_SECONDS
// (default 9 s) for the reader of its new file, when a lock entry goes stale
// while its adapter is held or is left after the unload, when the process
// keeps threads or file descriptors it did not have before, or when a stream
// file's counts do not match its rows. The seed (QUORVEL_RANDOM_SEED, default
// from the clock) is printed first and with every failure, so that a run can
// be repeated (as far as the threads' timing allows);
// QUORVEL_RANDOM_SKIP="QVL_DriverLoad,QVL_DriverUnload" leaves exports out, to
// look past a fault.
#include <dirent.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_link/core/EventCodeTable.h"
#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSeconds = 8;
#else
constexpr int kDefaultSeconds = 20;
#endif
constexpr int kClients = 4;
constexpr int kMaxDepth = 2;          // callbacks inside callbacks
constexpr int kLongBlockSeconds = 8;  // longer than a lock entry stays fresh
constexpr int kStaleLockSeconds = 7;  // another program takes the adapter then

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

const std::set<int32_t>& KnownCodes() {
#define QUORVEL_CODE(name, code, text) code,
  static const std::set<int32_t> codes = {QUORVEL_EVENT_CODES(QUORVEL_CODE)};
#undef QUORVEL_CODE
  return codes;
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
struct Where {
  std::atomic<bool> taken{false};
  std::atomic<pid_t> tid{0};
  std::atomic<const char*> what{nullptr};
  std::atomic<int64_t> since{0};  // steady clock in ms, 0 outside any call
};
constexpr int kWheres = 512;
Where g_where[kWheres];
thread_local int t_depth = 0;        // callbacks of the library this thread is inside
thread_local bool t_client = false;  // one of the client threads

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

// Marks the thread as inside `what` for the scope's life; nests.
class Inside {
 public:
  explicit Inside(const char* what) : where_(t_where.Get()) {
    previous_ = where_.what.exchange(what);
    previousSince_ = where_.since.exchange(NowMs());
  }
  ~Inside() {
    where_.since = previousSince_;
    where_.what = previous_;
  }

 private:
  Where& where_;
  const char* previous_;
  int64_t previousSince_;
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

// ---- the run ------------------------------------------------------------------

// What a result must be: a code of the table, a status word (anything), a
// small answer (0, 1, 2 or a code), a count, or nothing.
enum class Returns { kCode, kWord, kAnswer, kCount, kVoid };

class Session;

// The arguments of one call, picked at random.
struct Caller {
  Session& run;
  std::mt19937_64& random;
  bool inCallback;
  bool avoidAcyclic;  // an acyclic callback starts no acyclic work
  Returns returns = Returns::kCode;
  bool expecting = false;
  int32_t expected = 0;

  int Below(int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }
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

// Acyclic callbacks start no acyclic work and read no response; callbacks on
// the library's threads select more often than clients.
// A start of monitoring creates a new stream file and waits for no reader.
enum class Group { kOther, kAcyclic, kSelection, kStartsRecording };

struct Action {
  const char* name;
  int weight;
  Returns returns;
  Group group;
  std::function<int32_t(Caller&)> call;
};

class Session {
 public:
  Session(uint64_t seed, int slots, int stallSeconds)
      : seed_(seed), slots_(slots), stall_(std::chrono::seconds(stallSeconds)), actions_(MakeActions()) {
    const char* skip = std::getenv("QUORVEL_RANDOM_SKIP");
    for (Action& action : actions_) {
      if (skip && std::strstr(skip, action.name)) action.weight = 0;
      totalWeight_ += action.weight;
    }
  }

  uint64_t Seed() const { return seed_; }
  int Slots() const { return slots_; }
  const std::string& Output() const { return output_.Path(); }
  intptr_t Context() { return reinterpret_cast<intptr_t>(this); }

  // One random export on this thread; records its result.
  void CallOne(std::mt19937_64& random, bool selection = false) {
    Caller c{*this, random, t_depth > 0, avoidAcyclic_};
    const Action* action = nullptr;
    do {
      int pick = static_cast<int>(random() % static_cast<uint64_t>(totalWeight_));
      for (const Action& a : actions_) {
        if ((pick -= a.weight) < 0) {
          action = &a;
          break;
        }
      }
    } while ((c.avoidAcyclic && action->group == Group::kAcyclic) || (selection && action->group != Group::kSelection));
    c.returns = action->returns;
    int32_t result;
    const auto start = Clock::now();
    const int longBlocks = longBlocks_;
    const bool blocking = blockingLong_;
    {
      Inside inside(action->name);
      result = action->call(c);
    }
    // Whether a callback blocked for long anywhere meanwhile (which may hold the slot).
    const bool quiet = !blocking && !blockingLong_ && longBlocks_ == longBlocks;
    Record(*action, c, result, Clock::now() - start, quiet);
  }

  // A callback of the library: calls an export now and then, sometimes
  // dawdles, and rarely blocks for long.
  void FromCallback(const char* kind, bool acyclic, bool mayBlockLong) {
    Inside inside(kind);
    if (t_depth >= kMaxDepth) return;
    thread_local std::mt19937_64 random(seed_ ^ (static_cast<uint64_t>(ThreadId()) * 0x9E3779B97F4A7C15ull));
    ++t_depth;
    const bool saved = std::exchange(avoidAcyclic_, acyclic);
    if (random() % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    if (random() % 3 == 0) CallOne(random, !t_client && random() % 2 == 0);
    avoidAcyclic_ = saved;
    if (random() % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    if (mayBlockLong && random() % 50 == 0 && longBlocks_ < 2 && !blockingLong_.exchange(true)) {
      ++longBlocks_;
      std::this_thread::sleep_for(std::chrono::seconds(kLongBlockSeconds));
      blockingLong_ = false;
    }
    --t_depth;
  }

  // The client threads, the other program and the watchdog, for `seconds`.
  void Go(int seconds, int hangSeconds) {
    std::atomic<bool> stop{false}, clientsStop{false};
    std::thread watchdog([&] { Watch(stop, hangSeconds); });
    std::thread reader([&] { ReadStreamFiles(stop); });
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
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    clientsStop = true;
    for (std::thread& client : clients) client.join();
    {
      Inside inside("QVL_DriverUnload at the end");
      QVL_DriverUnload();
    }
    stop = true;
    reader.join();
    watchdog.join();
  }

  // What went wrong during the run, each once with its count.
  std::vector<std::string> Problems() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> list;
    for (const auto& [text, count] : problems_)
      list.push_back(text + (count > 1 ? " (" + std::to_string(count) + "x)" : ""));
    return list;
  }
  void Problem(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    ++problems_[text];
  }
  std::string Summary() {
    std::lock_guard<std::mutex> guard(lock_);
    std::ostringstream text;
    for (const auto& [name, codes] : results_) {
      text << "  " << name << " (longest "
           << std::chrono::duration_cast<std::chrono::milliseconds>(longest_[name]).count() << " ms):";
      for (const auto& [code, count] : codes) text << " " << code << "x" << count;
      text << "\n";
    }
    return text.str();
  }

 private:
  void Record(const Action& action, const Caller& c, int32_t result, Clock::duration took, bool quiet) {
    std::ostringstream problem;
    if (action.group == Group::kStartsRecording && quiet && took >= stall_) {
      problem << action.name << " took " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
              << " s with no callback blocking: a start waited for a reader of its new file";
    } else if (c.expecting && result != c.expected) {
      problem << action.name << (c.inCallback ? " in a callback" : "") << " returned " << result << ", not "
              << c.expected;
    } else if ((action.returns == Returns::kCode && !KnownCodes().count(result)) ||
               (action.returns == Returns::kAnswer && !(result >= 0 && result <= 2) && !KnownCodes().count(result)) ||
               (action.returns == Returns::kCount && result < 0)) {
      problem << action.name << " returned " << result << ", no code of the library";
    }
    std::lock_guard<std::mutex> guard(lock_);
    ++results_[action.name][action.returns == Returns::kWord ? 0 : result];
    longest_[action.name] = std::max(longest_[action.name], took);
    if (!problem.str().empty()) ++problems_[problem.str()];
  }

  // Aborts with every thread's stack when a call does not come back.
  void Watch(const std::atomic<bool>& stop, int hangSeconds) {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int64_t now = NowMs();
      for (int i = 0; i < kWheres; ++i) {
        // `since` is 0 while the thread is in no call; it is set before and
        // restored after `what`.
        const int64_t since = g_where[i].since;
        const char* what = g_where[i].what;
        if (since == 0 || !what) continue;
        if (now - since >= stall_ / std::chrono::milliseconds(1) && !blockingLong_ &&
            std::strncmp(what, "QVL_StartMonitoring", 19) == 0 && !stallStacksPrinted_.exchange(true)) {
          std::fprintf(stderr, "\nThe stacks when thread %d had been in %s for %lld ms:\n", g_where[i].tid.load(), what,
                       static_cast<long long>(now - since));
          PrintAllStacks();
        }
        if (now - since < hangSeconds * 1000LL) continue;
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

  // Another program: opens every new stream file as soon as it appears and
  // holds a read transaction on it for a while (now and then for long); checks the lock file's
  // entries meanwhile.
  void ReadStreamFiles(const std::atomic<bool>& stop) {
    std::mt19937_64 random(seed_ ^ 0x5EEDull);
    std::set<fs::path> seen;
    std::vector<std::pair<sqlite3*, Clock::time_point>> held;
    auto lastLockCheck = Clock::now();
    while (!stop) {
      std::error_code error;
      for (fs::recursive_directory_iterator it(Output(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".tts" || !seen.insert(it->path()).second) continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
          sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
          // Mostly a glance; now and then a long look, longer than the library waits.
          const auto hold = std::chrono::milliseconds(random() % 4 ? random() % 2000 : random() % 15000);
          held.emplace_back(db, Clock::now() + hold);
        } else {
          sqlite3_close(db);
        }
      }
      for (auto it = held.begin(); it != held.end();) {
        if (Clock::now() < it->second) {
          ++it;
          continue;
        }
        sqlite3_exec(it->first, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(it->first);
        it = held.erase(it);
      }
      if (Clock::now() - lastLockCheck > std::chrono::milliseconds(250)) {
        lastLockCheck = Clock::now();
        for (const auto& [entry, refreshed] : LockEntries()) {
          if (time(nullptr) - refreshed >= kStaleLockSeconds && staleSeen_.insert(entry).second) {
            Problem("lock entry " + entry + " stale for " + std::to_string(time(nullptr) - refreshed) +
                    " s while its adapter was held");
            if (staleSeen_.size() == 1) {
              std::fprintf(stderr, "\nThe stacks when lock entry %s went stale:\n", entry.c_str());
              PrintAllStacks();
            }
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& [db, until] : held) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
  }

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

 private:
  std::vector<Action> MakeActions();

  const uint64_t seed_;
  const int slots_;
  const Clock::duration stall_;
  testing::TempFolder output_;
  std::vector<Action> actions_;
  int totalWeight_ = 0;
  static thread_local bool avoidAcyclic_;
  std::atomic<bool> blockingLong_{false};
  std::atomic<int> longBlocks_{0};
  std::atomic<bool> stallStacksPrinted_{false};
  std::set<std::string> staleSeen_;  // the reader's only
  std::mutex lock_;
  std::map<std::string, std::map<int32_t, int>> results_;
  std::map<std::string, Clock::duration> longest_;
  std::map<std::string, int> problems_;
};

thread_local bool Session::avoidAcyclic_ = false;

// Mostly a loaded slot; sometimes an index that no load makes valid.
int32_t Caller::Slot() {
  if (!OneIn(12)) return Below(run.Slots());
  if (returns == Returns::kWord) Expect(0);
  if (returns == Returns::kCode || returns == Returns::kAnswer) Expect(QVL_INVALID_ADAPTER_THREAD_INDEX);
  const int32_t bad[] = {-1, 32, 1000, INT_MIN};
  return bad[Below(4)];
}

Session& Of(intptr_t context) { return *reinterpret_cast<Session*>(context); }

int32_t OnEvent(intptr_t context, const EventRecord*) {
  Of(context).FromCallback("EventCallback", false, false);
  return 0;
}
void OnTelegrams(intptr_t context, int32_t, int32_t, const TelegramRecord*) {
  Of(context).FromCallback("MonitoringCallback", false, false);
}
void OnAcyclic(intptr_t context, int32_t, const AcyclicResult*) {
  Of(context).FromCallback("AcyclicCallback", true, false);
}
void OnSequence(intptr_t context, int32_t, int32_t, const AcyclicResult*) {
  Of(context).FromCallback("AcyclicSequenceCallback", true, false);
}
void OnStatusInput(intptr_t context, int32_t, int32_t) {
  Of(context).FromCallback("StatusInputCallback", false, false);
}
void OnDownload(intptr_t context, int32_t, int32_t, const char*) {
  Of(context).FromCallback("DownloadCallback", false, true);
}

AcyclicRequest RandomRequest(Caller& c) {
  AcyclicRequest request{};
  request.type = 5;
  switch (c.Below(4)) {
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

std::vector<Action> Session::MakeActions() {
  const std::string firmware = Simulator::FirmwareFolder();
  using R = Returns;
  using G = Group;
  return {
      // Slots: load and unload (refused inside callbacks), status, log.
      {"QVL_DriverLoad", 3, R::kCode, G::kOther,
       [this, firmware](Caller& c) {
         int32_t count = c.OneIn(8) ? (c.OneIn(2) ? 0 : 33) : c.Between(1, slots_);
         const char* folder = c.OneIn(10) ? nullptr : firmware.c_str();
         if (c.inCallback) {
           c.Expect(QVL_INVALID_ADAPTER_THREAD_INDEX);
         } else {
           c.Expect(count < 1 || count > 32 ? QVL_OUT_OF_RANGE : folder ? QVL_OK : QVL_NULL_POINTER);
         }
         return QVL_DriverLoad(count, c.Below(2), folder, c.OneIn(10) ? nullptr : OnEvent, Context());
       }},
      {"QVL_DriverUnload", 2, R::kVoid, G::kOther,
       [](Caller&) {
         QVL_DriverUnload();
         return 0;
       }},
      {"QVL_DriverStatus", 600, R::kCode, G::kOther,
       [](Caller& c) {
         DriverStatusRecord record{};
         return QVL_DriverStatus(c.Slot(), c.OrNull(&record));
       }},
      {"QVL_EnableVerboseMode", 100, R::kCount, G::kOther, [](Caller& c) { return QVL_EnableVerboseMode(c.Below(2)); }},
      {"QVL_SetOutputPath", 20, R::kVoid, G::kOther,
       [this](Caller&) {
         QVL_SetOutputPath(Output().c_str());
         return 0;
       }},
      {"QVL_AppendToLogFile", 300, R::kVoid, G::kOther,
       [](Caller& c) {
         const int32_t codes[] = {0, 123, 100109, 200101, 300000, 400012};
         std::string text(c.OneIn(4) ? 2000 : 10, 'x');
         QVL_AppendToLogFile(c.Slot(), codes[c.Below(6)], c.OrNull("random client"), c.OrNull(text.c_str()));
         return 0;
       }},

      // Scan, selection and release, of any slot.
      {"QVL_ScanUSB", 5, R::kCount, G::kOther, [](Caller&) { return QVL_ScanUSB(); }},
      {"QVL_ScanAdapter", 200, R::kCode, G::kOther,
       [](Caller& c) {
         AdapterDescriptor list[8];
         return QVL_ScanAdapter(c.Between(0, 8), c.OrNull(list));
       }},
      {"QVL_ScanAdapter_VEE", 200, R::kCode, G::kOther,
       [](Caller& c) {
         int32_t values[24];
         return QVL_ScanAdapter_VEE(c.Between(0, 24), c.OrNull(values));
       }},
      {"QVL_SelectAdapter", 10, R::kCode, G::kSelection,
       [this](Caller& c) {
         int32_t type = c.OneIn(3) ? c.Between(1, 2) : QVL_ADAPTER_BY_HEX_ADDRESS;
         int32_t address = type == QVL_ADAPTER_BY_HEX_ADDRESS ? c.Between(1, slots_) : c.Between(0, slots_);
         if (c.OneIn(10)) address = c.OneIn(2) ? 256 : -2;
         return QVL_SelectAdapter(c.Slot(), type, address, c.OneIn(4) ? 0x100 : c.Below(2));
       }},
      {"QVL_SelectAdapter (release)", 4, R::kCode, G::kSelection,
       [](Caller& c) { return QVL_SelectAdapter(c.Slot(), c.Below(3), -1, 0); }},

      // Status words and queries.
      {"QVL_ConnectionStatus", 600, R::kWord, G::kOther, [](Caller& c) { return QVL_ConnectionStatus(c.Slot()); }},
      {"QVL_TestStatus", 200, R::kWord, G::kOther, [](Caller& c) { return QVL_TestStatus(c.Slot()); }},
      {"QVL_AcyclicCommunicationStatus", 200, R::kWord, G::kOther,
       [](Caller& c) { return QVL_AcyclicCommunicationStatus(c.Slot()); }},
      {"QVL_RecordingStatus", 200, R::kWord, G::kOther, [](Caller& c) { return QVL_RecordingStatus(c.Slot()); }},
      {"QVL_SoftwareDownloadStatus", 200, R::kWord, G::kOther,
       [](Caller& c) { return QVL_SoftwareDownloadStatus(c.Slot()); }},
      {"QVL_AdapterLogoutThreshold", 200, R::kWord, G::kOther,
       [](Caller& c) { return QVL_AdapterLogoutThreshold(c.Slot()); }},
      {"QVL_IsAdapterReadyForUse", 200, R::kAnswer, G::kOther,
       [](Caller& c) { return QVL_IsAdapterReadyForUse(c.Slot()); }},
      {"QVL_IsAdapterConnected", 200, R::kAnswer, G::kOther,
       [](Caller& c) { return QVL_IsAdapterConnected(c.Slot()); }},
      {"QVL_IsAdapterLoggedIn", 200, R::kAnswer, G::kOther, [](Caller& c) { return QVL_IsAdapterLoggedIn(c.Slot()); }},
      {"QVL_QuorvelVersion", 100, R::kCode, G::kOther,
       [](Caller& c) {
         char version[] = "unknown";
         return QVL_QuorvelVersion(c.OrNull(version));
       }},
      {"QVL_AdapterFirmwareVersion", 200, R::kCode, G::kOther,
       [](Caller& c) {
         char version[] = "unknown";
         return QVL_AdapterFirmwareVersion(c.Slot(), c.OneIn(10) ? version + 4 : c.OrNull(version));
       }},
      {"QVL_AdapterSettings", 200, R::kCode, G::kOther,
       [](Caller& c) {
         int32_t v[4];
         return QVL_AdapterSettings(c.Slot(), &v[0], &v[1], c.OrNull(&v[2]), &v[3]);
       }},
      {"QVL_TlxEventText", 100, R::kCode, G::kOther,
       [](Caller& c) {
         std::string buffer(c.OneIn(8) ? 510 : 511, ' ');
         return QVL_TlxEventText(c.Between(-2, 400200), c.OrNull(buffer.data()));
       }},

      // Adapter settings; the token pair logs the adapter in.
      {"QVL_SetToken", 30, R::kCode, G::kOther,
       [this](Caller& c) {
         int32_t slot = c.Slot();
         int32_t token = c.OneIn(10) ? 32 : 2 + (slot & 3);
         return QVL_SetToken(slot, token, 2 + ((slot + 1) % slots_));
       }},
      {"QVL_ForceColdstart", 10, R::kCode, G::kOther, [](Caller& c) { return QVL_ForceColdstart(c.Slot()); }},
      {"QVL_SetAcyclicParameter", 100, R::kCode, G::kOther,
       [](Caller& c) { return QVL_SetAcyclicParameter(c.Between(-1, 11)); }},
      {"QVL_SetAdapterTimestamp", 100, R::kCode, G::kOther,
       [](Caller& c) { return QVL_SetAdapterTimestamp(c.Slot(), c.Below(2)); }},
      {"QVL_SetAdapterStatusInput", 100, R::kCode, G::kOther,
       [this](Caller& c) {
         return QVL_SetAdapterStatusInput(c.Slot(), c.Below(2), c.OneIn(4) ? nullptr : OnStatusInput, Context());
       }},
      {"QVL_SetAdapterChecksumControl", 100, R::kCode, G::kOther,
       [](Caller& c) {
         const int32_t types[] = {QVL_CHECKSUM_ADDITIVE, QVL_CHECKSUM_CRC_16, 2};
         return QVL_SetAdapterChecksumControl(c.Slot(), c.Below(2), types[c.Below(3)], c.Between(-1, 51));
       }},
      {"QVL_SetAdapterLogoutMode", 20, R::kCode, G::kOther,
       [](Caller& c) { return QVL_SetAdapterLogoutMode(c.Slot(), c.Below(2)); }},
      {"QVL_SetAdapterLogoutThreshold", 100, R::kCode, G::kOther,
       [](Caller& c) { return QVL_SetAdapterLogoutThreshold(c.Slot(), c.Between(99, 10001)); }},

      // Acyclic reads, writes and sequences, and their results.
      {"QVL_SendAcyclicRequest", 1000, R::kCode, G::kAcyclic,
       [this](Caller& c) {
         AcyclicRequest request = RandomRequest(c);
         return QVL_SendAcyclicRequest(c.Slot(), &request, c.OneIn(3) ? nullptr : OnAcyclic, Context());
       }},
      {"QVL_SendAcyclicRequest_VEE", 300, R::kCode, G::kAcyclic,
       [](Caller& c) {
         AcyclicRequest r = RandomRequest(c);
         return QVL_SendAcyclicRequest_VEE(c.Slot(), r.type, r.objectNo, r.subNo, r.controlByte, r.dataCount,
                                           c.OrNull(r.data));
       }},
      {"QVL_SendAcyclicSequence", 500, R::kCode, G::kAcyclic,
       [this](Caller& c) {
         AcyclicRequest requests[4];
         for (AcyclicRequest& request : requests) request = RandomRequest(c);
         return QVL_SendAcyclicSequence(c.Slot(), c.Between(0, 4), c.OrNull(requests), c.Below(2),
                                        c.OneIn(3) ? nullptr : OnSequence, Context());
       }},
      {"QVL_AcyclicResponse", 600, R::kCode, G::kAcyclic,
       [](Caller& c) {
         int32_t delay, control, count;
         return QVL_AcyclicResponse(c.Slot(), &delay, c.OrNull(&control), &count);
       }},
      {"QVL_AcyclicResponseData", 300, R::kCode, G::kAcyclic,
       [](Caller& c) {
         uint8_t data[129];
         return QVL_AcyclicResponseData(c.Slot(), c.Between(0, 129), c.OrNull(data));
       }},
      {"TEST_SendCustomCyclicTelegram_VEE", 50, R::kCode, G::kOther,
       [](Caller& c) {
         uint8_t data[61] = {1, 2, 3};
         return TEST_SendCustomCyclicTelegram_VEE(c.Slot(), c.Below(2), c.Between(0, 256), c.Between(0, 61),
                                                  c.OrNull(data));
       }},

      // Monitoring, with and without a file.
      {"QVL_StartMonitoring", 20, R::kCode, G::kStartsRecording,
       [this](Caller& c) {
         char* path = nullptr;
         return QVL_StartMonitoring(c.Slot(), &path, c.Below(2), c.OneIn(4) ? nullptr : OnTelegrams, Context());
       }},
      {"QVL_StartMonitoring_VEE", 5, R::kCode, G::kStartsRecording,
       [](Caller& c) {
         char path[300] = {};
         return QVL_StartMonitoring_VEE(c.Slot(), c.Between(1, 300), path);
       }},
      {"QVL_StopMonitoring", 60, R::kCode, G::kOther, [](Caller& c) { return QVL_StopMonitoring(c.Slot()); }},
      {"QVL_SetMonitoringCallbackMode", 100, R::kCode, G::kOther,
       [](Caller& c) { return QVL_SetMonitoringCallbackMode(c.Slot(), c.Below(2), c.Between(50, 10050)); }},

      // Custom download and upload of the device's data flash.
      {"QVL_InitialiseCustomDownload", 400, R::kCode, G::kOther,
       [this](Caller& c) {
         uint8_t data[512];
         for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
         return QVL_InitialiseCustomDownload(c.Slot(), c.OneIn(10) ? -1 : c.Between(0, 0x4000), c.Between(-1, 512),
                                             c.OrNull(data), c.OneIn(4) ? nullptr : OnDownload, Context());
       }},
      {"QVL_InitialiseCustomUpload", 400, R::kCode, G::kOther,
       [this](Caller& c) {
         return QVL_InitialiseCustomUpload(c.Slot(), c.OneIn(10) ? -1 : c.Between(0, 0x4000), c.Between(-1, 512),
                                           c.OneIn(4) ? nullptr : OnDownload, Context());
       }},
      {"QVL_UploadedData", 200, R::kCode, G::kOther,
       [](Caller& c) {
         uint8_t data[512];
         return QVL_UploadedData(c.Slot(), c.Between(-1, 512), c.OrNull(data));
       }},
      {"QVL_DownloadProgress", 200, R::kCount, G::kOther, [](Caller& c) { return QVL_DownloadProgress(c.Slot()); }},
      {"QVL_SetAddressAndDataPointer", 50, R::kCode, G::kOther,
       [](Caller& c) {
         return QVL_SetAddressAndDataPointer(c.Slot(), c.Between(0, 65536), c.Between(0, 65536), c.Between(0, 256),
                                             c.Between(0, 256));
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
  const uint64_t seed = EnvNumber("QUORVEL_RANDOM_SEED", static_cast<uint64_t>(NowMs()));
  const int seconds = static_cast<int>(EnvNumber("QUORVEL_RANDOM_SECONDS", kDefaultSeconds));
  const int hangSeconds = static_cast<int>(EnvNumber("QUORVEL_RANDOM_HANG_SECONDS", 30));
  const int stallSeconds = static_cast<int>(EnvNumber("QUORVEL_RANDOM_STALL_SECONDS", 9));
  g_seed = seed;
  std::fprintf(stderr, "QUORVEL_RANDOM_SEED=%llu QUORVEL_RANDOM_SECONDS=%d\n", static_cast<unsigned long long>(seed),
               seconds);
  SCOPED_TRACE("QUORVEL_RANDOM_SEED=" + std::to_string(seed));
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action = {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // gdb may attach for the stacks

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
  Session run(seed, slots, stallSeconds);
  QVL_SetOutputPath(run.Output().c_str());
  // What the process holds before the run, once the library has been used
  // (and a first thread has made ThreadSanitizer start its own).
  std::thread([] {}).join();
  ASSERT_EQ(QVL_DriverLoad(slots, 1, Simulator::FirmwareFolder().c_str(), OnEvent, run.Context()), QVL_OK);
  ASSERT_EQ(QVL_ScanUSB(), slots);
  const std::set<std::string> threads = Entries("/proc/self/task");
  const std::set<std::string> fds = Entries("/proc/self/fd");

  run.Go(seconds, hangSeconds);

  std::vector<std::string> problems = run.Problems();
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
  if (!moreThreads.empty()) problems.push_back("threads left:" + moreThreads);
  if (!moreFds.empty()) problems.push_back("file descriptors left:" + moreFds);
  for (const auto& [entry, refreshed] : Session::LockEntries()) problems.push_back("lock entry left: " + entry);
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(run.Output())) {
    if (entry.path().extension() != ".tts") continue;
    ++files;
    for (const std::string& problem : CheckStreamFile(entry.path())) problems.push_back(problem);
  }

  std::fprintf(stderr, "%d slots, %d stream files; results by export:\n%s", slots, files, run.Summary().c_str());
  std::string all;
  for (const std::string& problem : problems) all += "\n  " + problem;
  EXPECT_TRUE(problems.empty()) << "QUORVEL_RANDOM_SEED=" << seed << all;
}

}  // namespace
}  // namespace quorvel
