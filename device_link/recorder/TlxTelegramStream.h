// TlxTelegramStream: the recorder of one recording, writing the received bus
// telegrams into telegram-stream files (SQLite databases, extension ".tts").
//
// The constructor creates the recording's first file below the slot's stream
// folder, named after the local start time, with its five tables, the 32
// distribution rows and the 14 metadata properties. No file is seen half
// made: each file is made complete under a temporary name of its own in the
// folder (hidden, ending neither in ".tts" nor in ".ttc", created
// exclusively) and then moved to its name, never over an existing file; a
// file that cannot be made leaves nothing behind. Telegrams collected with
// Feed (or AddToBatch) are written by WriteBatch in one transaction per batch:
// one STREAM_TelegramData row per telegram in the order of reception, with
// the duration to the next telegram's adapter stamp (across batches too), and
// the counts, the per-node distribution, the non-cyclic index and every
// 10000th telegram a segment row. 24 hours after the last metadata write (in
// practice the file's "Start") the next batch closes the file with its "Stop"
// and continues in a continuation file listed in the catalog
// (TlxStreamCatalog); the header values carry over. After the tenth file the
// recording is over: WriteBatch returns 300072. A continuation file is on
// trial until it has committed telegrams: the old file stays open meanwhile,
// and the new file is listed in the catalog only then. When the continuation
// file cannot be made (its name is taken, the disk is full), or fails before
// it has committed telegrams (its journal's name holds something it may not
// take, the disk runs full, also once a reader that held up its first commit
// lets go), the new file is removed (while it is still the file made, under
// its name) and all it was given still goes into the old file, which then
// ends: WriteBatch returns 100302, ErrorText naming the file and why ("its
// name is taken (a folder)", what lies at its journal's name, SQLite's
// message). A catalog that cannot be made or written costs no telegram: the
// recording goes on, and TakeCatalogError tells why once.
//
// Every file of the folder is opened by the recorder never through a link
// in its own name; the folders on the way may be links. A file is made
// under a hidden name of the process's own that nobody can foresee
// (".TlxTelegramStream-<pid>-<random>.new"), held as being made until it has
// its name; what a process killed meanwhile left under such a name, and the
// journal beside it, is removed when a
// recording of the folder starts, once that process no longer runs and
// nothing holds the file (a process of another PID namespace or another
// host may make files in the same folder). A file removed while it is recorded (with its
// folder, say) keeps nothing: the next write or the close finds it without
// a name and fails (100302), and nothing more is written.
//
// Another application may read the file while it is recorded (it holds a
// read transaction, or a write lock of its own), from the moment the file
// has its name. The recorder never lets SQLite wait for it (no busy
// time-out). A transaction claims the file's write lock up front (readers
// may go on), writes, and commits; a commit that meets readers keeps its
// transaction open with its claim on the file: SQLite holds the pending lock
// it took, so the readers present finish and no new one begins, and the
// commit is tried again with each later call (Feed, WriteBatch, SetMetaData,
// Flush), so readers that take turns cannot keep the recording out. While a
// commit waits, the telegrams handed in meanwhile stay in memory and the
// properties set meanwhile join the waiting transaction; all go in, in order
// and complete. What is kept is bounded: beyond kMaxHeldTelegrams (the
// waiting transaction's rows included) the newer telegrams are dropped
// (reported once, by TakeDropStarted) until the file is written again. Only
// Flush and Close wait, as long as their caller allows, trying again every
// kRetryMs on the process's Clock; what a reader that never lets go still
// holds then is lost, and Close says so (200302).
//
// A process killed or crashing at any moment leaves each file readable with
// every transaction committed before: the rollback journal is a file beside
// the stream file ("-journal"; SQLite makes it for each transaction and
// removes it at the commit, so a reader finds nothing beside an idle file),
// and the next connection that opens the file for writing (sqlite3, a
// database browser) rolls an interrupted transaction back. The recorder
// opens only a regular file with one name, of the user the process runs as,
// at a journal's name, and removes only a regular file of that user there
// (StreamFileVfs), of the stream file and of the hidden file it is made
// under: a named pipe, a socket, a device, a folder, a link, a second name
// of another file or another user's file there is left as it is, and the
// transaction fails (100302, ErrorText naming it) instead of waiting on it,
// writing into another file or undoing the stream file with another's
// journal; what was committed stays. A stream file's own name is opened on
// the same terms (a file that another user put there stays theirs). The
// names of a write-ahead log and its shared memory ("-wal", "-shm"), which
// a rollback-journal file never uses, are never looked at: whatever lies
// there changes nothing. A folder that takes no journal (read-only) fails
// the transaction too, ErrorText naming the folder; so does a process
// without /proc (it opens no file that exists), ErrorText naming /proc.
// Writes are not synced (synchronous OFF): what the recorder wrote
// survives the end of its process, not a power loss or a crash of the
// system.
//
// Failures are results: 100302 with ErrorText() (SQLite's message or the
// recorder's own text), never exceptions. Once no database is open (the file
// was not created, a continuation file could not be opened, the recorder was
// closed), every writing call returns 100302 (300072 after the last file of
// the catalog) without touching SQLite.
//
// SQL is built from constants only; property names, values and telegram
// contents are always bound parameters. Statements are prepared once per
// open file and kept until it is closed.
//
// Threads: the recorder takes no lock and is not safe for concurrent use.
// Callers serialise every call, its destruction included: the Record machine
// uses it from the client thread (creation, the stop time) and from the
// worker (header values, "Start", batches, Close) under one lock of the slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "device_link/recorder/TlxStreamCatalog.h"
#include "platform/NewFile.h"
#include "quorvel.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// The slot's stream folder with a trailing '/', created as needed:
// <output folder or $APPDATA/HARVOLT/Quorvel>/Driver%02d_Adapter-HEX%02d-USB%02d/TlxTelegramStream/.
// "" when a folder cannot be created. The output folder itself is not created.
std::string BuildStreamFolder(int32_t driverIndex, const AdapterDescriptor& descriptor);

class TlxTelegramStream {
 public:
  // A batch is written when this much time has passed since the last write.
  static constexpr uint32_t kBatchPeriodMs = 500;
  static constexpr uint32_t kRotationPeriodMs = 86'400'000;
  static constexpr int32_t kSegmentSize = 10000;
  // How long a stopped recording's file may wait for a reader of it.
  static constexpr uint32_t kBusyTimeoutMs = 10000;
  // How often a wait for a reader tries the file again.
  static constexpr uint32_t kRetryMs = 25;
  // Telegrams kept while the file is busy: 65536 records, about 15 MB, some
  // minutes of a busy bus.
  static constexpr size_t kMaxHeldTelegrams = 65536;

  using Properties = std::map<std::string, std::string, std::less<>>;

  // Creates the first file, a new one: when a file of the start time's name
  // exists, it waits for the next second (on the process's Clock) and takes
  // that name. Never waits for another program. Afterwards IsOpen() tells
  // whether that worked and ErrorText() why not; Path() is "" then.
  TlxTelegramStream(bool timestampEnabled, int32_t driverIndex, const AdapterDescriptor& descriptor);
  // Close(), ignoring its result.
  ~TlxTelegramStream();
  TlxTelegramStream(const TlxTelegramStream&) = delete;
  TlxTelegramStream& operator=(const TlxTelegramStream&) = delete;

  bool IsOpen() const { return database_ != nullptr; }
  // Full path of the current file. Its value changes at a rotation; a caller
  // that hands the name to a client keeps its own copy of it.
  const std::string& Path() const { return path_; }
  // Text of the last failure; empty after a successful operation.
  const std::string& ErrorText() const { return errorText_; }
  // Path of the catalog, "" while the recording has none.
  std::string CatalogPath() const;

  // Sets a property of STREAM_MetaData (a property without a row changes
  // nothing) and remembers it for continuation files; restarts the rotation
  // period. 0 or 100302; 0 also while the file is busy, the value then goes
  // in with the next transaction.
  EventCode SetMetaData(std::string_view property, std::string_view value);
  // "Start" or "Stop" := the local time "%Y-%m-%dT%H:%M:%S". 0 or 100302.
  EventCode WriteStartStop(bool stop);

  // The worker's call with each cycle's telegrams: appends them to the batch
  // and, when at least kBatchPeriodMs (tick count) have passed since the last
  // write, writes the batch (WriteBatch). 0 when nothing was due.
  EventCode Feed(std::span<const TelegramRecord> telegrams);
  // Appends to the batch, up to kMaxHeldTelegrams not yet in the file.
  void AddToBatch(std::span<const TelegramRecord> telegrams);
  // Writes the batch (rotating first when due) in one transaction and empties
  // it. 0, 100302 (ErrorText says why; rows before the failing one stay
  // committed; after a rotation whose new file could not be made, the batch
  // is in the old file, which takes nothing more and closes once it is
  // committed; so is all that a new file failing before its first commit was
  // given; a file removed meanwhile is closed too) or 300072 (the catalog
  // is exhausted). 0 for an empty batch, and 0 while the file is busy: the
  // batch is kept, or its commit waits. Never waits.
  EventCode WriteBatch();
  // Telegrams handed in and not yet committed: the batch and the rows of a
  // commit that waits for readers.
  size_t BatchSize() const { return batch_.size() + uncommitted_; }
  uint32_t LastWriteTick() const { return lastWriteTick_; }
  // Telegrams or properties wait for the file (it was busy).
  bool HasUnsaved() const { return !batch_.empty() || !unsaved_.empty() || commitWaits_; }
  // True once when telegrams began to be dropped for the bound; clears it.
  bool TakeDropStarted() { return std::exchange(dropStarted_, false); }
  // Telegrams dropped since the file was last written.
  size_t Dropped() const { return dropped_; }

  // Writes what waits (batch and properties) into the current file, no
  // rotation, waiting at most `waitMs` for a reader. 0 (also when the file
  // stayed busy: HasUnsaved tells) or 100302.
  EventCode Flush(uint32_t waitMs);
  // Ends the recording when monitoring stops: Flush, so that no telegram
  // handed in before the stop is lost, then closes the file and the catalog.
  // The result is that of the flush, or 200302 when a reader held the file
  // all the while (what waited is dropped; ErrorText says how much), or
  // 100302 when the file was removed meanwhile. Later writing calls return
  // 100302.
  EventCode Close(uint32_t waitMs = 0);
  // Closes a file that nothing was written into yet and removes it, unless
  // its name has gone to another file meanwhile.
  void Discard();

  // The two events of a rotation, each reported once: true when the flag was
  // set; clears it. The new file's is set when it has its name, and cleared
  // again when it fails within the same call.
  bool TakeCatalogCreated() { return std::exchange(catalogCreated_, false); }
  bool TakeNewFileCreated() { return std::exchange(newFileCreated_, false); }
  // Why the catalog could not be made, or a line of it not written, once;
  // "" when nothing failed since the last call. The recording goes on.
  std::string TakeCatalogError() { return std::exchange(catalogError_, {}); }

 private:
  enum class Access { kTaken, kBusy, kFailed };
  // What the recorder knows about the current file's rows; starts afresh
  // with each file.
  struct FileCounts {
    int64_t pendingTimestamp = -1;  // stamp of the row whose duration waits for the next batch
    int64_t pendingRowId = 0;
    int32_t totalCount = 0;
    int32_t errorCount = 0;
    int32_t nonCyclicCount = 0;
    std::array<int32_t, 256> counters{};  // per type x 32 + node
  };
  enum StatementId : size_t {
    kBegin,
    kCommit,
    kInsertTelegram,
    kUpdateDuration,
    kInsertSegment,
    kUpdateMetaData,
    kUpdateDistribution,
    kStatementCount
  };

  sqlite3* MakeFile(const std::string& folder, const Properties& values, std::string& file, int& fd,
                    const std::function<NewFile(const std::string& made)>& place);
  void CloseDatabase();
  EventCode FileRemoved();
  EventCode NoDatabase();
  EventCode WriteCurrentFile(uint32_t waitMs);
  // The pending duration, the rows and their indexes, inside a transaction.
  void WriteRows();
  EventCode Rotate();
  EventCode EndWithBatch(const std::string& reason);
  // The file on trial has committed telegrams: it is listed, and the ended
  // file is let go.
  void KeepNextFile();
  // The file on trial failed (ErrorText says why): it goes, unlisted, and
  // what it was given goes into the ended file, which then ends. 100302.
  EventCode FallBackToEndedFile();
  // 100302 for the failure that ErrorText tells, after the fall back when a
  // file is on trial.
  EventCode Failed();
  void ResetStatements();
  // Opens a write transaction claiming the file's write lock (readers may go
  // on), waiting at most `waitMs` (on the Clock) for another writer to let go.
  Access BeginWrite(uint32_t waitMs);
  EventCode SaveMetaData();
  bool WriteUnsavedMetaData();
  bool InTransaction() const;
  // Commits the open transaction, trying again every kRetryMs for at most
  // `waitMs` while readers hold the file. kBusy: the transaction stays open
  // with its claim on the file, and its commit waits (commitWaits_). kFailed:
  // the transaction is undone in the file and the counts in memory; a file on
  // trial takes a transaction whole or not at all: one that failed anywhere
  // is undone, not committed.
  Access Commit(uint32_t waitMs);
  // Tries the commit that waits again, if there is one: 0 or 100302.
  EventCode RetryCommit();
  // Rolls the open transaction back; what a file on trial was given is in
  // hand again, before the batch.
  void Undo();
  bool FixPendingDuration();
  // Inserts the batch's rows until one fails; `inserted` tells how many made it.
  bool InsertTelegrams(size_t& inserted);
  // Indexes the first `count` telegrams of the batch.
  bool UpdateIndexes(size_t count);
  // Inserts nonCyclicRows_, largest statements first.
  bool InsertNonCyclicRows();
  bool InsertSegmentRow();
  bool UpdateCounts(int32_t oldNonCyclic, int32_t oldErrors);
  bool UpdateDistribution(uint32_t nodes);
  bool UpdateMetaDataRow(std::string_view property, std::string_view value);
  // The statement, prepared on first use; null on failure (ErrorText set).
  sqlite3_stmt* Prepared(StatementId id);
  // The insert of 2^power rows, prepared on first use.
  sqlite3_stmt* PreparedNonCyclicInsert(size_t power);
  // Steps a bound statement once and resets it.
  bool StepAndReset(sqlite3_stmt* statement);
  // True for SQLITE_OK, SQLITE_ROW and SQLITE_DONE; otherwise notes SQLite's
  // message as ErrorText (unless one is noted already).
  bool CheckSql(int code);
  static const char* StatementSql(StatementId id);

  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
  // Rows of INDEX_NonCyclicTelegrams go in by several per statement (one
  // statement per row costs nearly as much as a telegram row): statements
  // of 1, 2, 4, ... 64 rows, so that any count needs few of them.
  static constexpr size_t kNonCyclicStatements = 7;

  bool timestampEnabled_;
  bool newFileCreated_ = false;
  bool catalogCreated_ = false;
  bool catalogExhausted_ = false;
  std::string catalogError_;
  // The rotation has ended the current file (its "Stop" and last duration
  // are committed); the batch goes on in the next file.
  bool fileEnded_ = false;
  // The open transaction ends the current file (sets fileEnded_ when committed).
  bool endsFile_ = false;
  // The current file takes nothing more (the next file could not be made);
  // its connection stays only for a commit that waits.
  bool ended_ = false;
  // A write transaction whose commit met readers is open and keeps its claim.
  bool commitWaits_ = false;
  // The file that the rotation ended, kept open while the next file (the
  // current one) is on trial: until that has committed telegrams, its
  // failure puts what it was given into this one.
  struct EndedFile {
    sqlite3* database = nullptr;
    int fd = -1;
    std::string path;
    FileCounts counts;
  };
  std::optional<EndedFile> endedFile_;
  // The telegrams in the open transaction of a file on trial.
  std::vector<TelegramRecord> onTrial_;
  // Telegrams in the open transaction.
  size_t uncommitted_ = 0;
  uint32_t lastWriteTick_ = 0;
  uint32_t fileStartTick_ = 0;
  FileCounts counts_;
  // The counts when the open transaction began: what the file holds.
  FileCounts committedCounts_;
  std::unique_ptr<TlxStreamCatalog> catalog_;
  sqlite3* database_ = nullptr;
  // A descriptor of the current file of its own, to see whether the file
  // still has a name; closed after the connection.
  int fileFd_ = -1;
  std::array<Statement, kStatementCount> statements_;
  std::array<Statement, kNonCyclicStatements> nonCyclicInserts_;  // [i]: 2^i rows
  std::vector<std::array<int64_t, 3>> nonCyclicRows_;             // position, objectNo, subNo
  std::string errorText_;
  std::string path_;
  std::vector<TelegramRecord> batch_;
  size_t dropped_ = 0;
  bool dropStarted_ = false;
  Properties metadata_;
  // Properties set but not yet in the current file.
  Properties unsaved_;
};

}  // namespace quorvel
