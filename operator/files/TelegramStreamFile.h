// TelegramStreamFile: reads a recorded telegram-stream file (the SQLite
// database the library's recorder writes) for the viewer and the CSV export.
//
// Reading writes nothing, neither into the file nor beside it, and never
// creates a missing file. The file is first judged by what lies at its name
// (platform/OutsideFile.h: a folder, a named pipe or a device is refused at
// once, without being opened; FileError() says so), then opened by SQLite
// for reading only, always with SQLite's locks, so that a file another
// program writes (the library's recording, sqlite3, a database browser) is
// read between its transactions, never half-done: a writer's transaction is
// waited for as long as SQLite waits (10 s), and a file still held then is
// refused ("database is locked").
//
// A file in rollback mode (the recorder's) never uses a log or its shared
// memory (`<file>-wal`, `<file>-shm`): whatever lies at their names (a named
// pipe, a link, a folder, another user's file) changes nothing, is neither
// looked at nor opened, and SQLite is told that no log is there
// (RecordedFileVfs.h), as it would otherwise take one up. A file in
// write-ahead-log mode uses both: with its log and shared memory beside it,
// it is read through them, opened read-only, so that SQLite makes no such
// file itself, also in a folder the user may not write; without one of them
// it is read from a copy of the file and its log (below), so that the log's
// committed transactions are read too. Anything at these names that cannot
// be used (no regular file, or not the file's own, below) has such a file
// refused, naming it and why.
//
// The file may be one that SQLite holds locked in this process: the
// recording the library makes while the user views it, with a writer inside
// its transaction. The kernel drops all of a process's POSIX locks of a
// file when the process closes any descriptor of it opened for reading or
// writing, so no such descriptor of ours is ever opened on the file or
// beside it: what lies at a name is judged by stat or lstat, which open
// nothing, and what is read outside the connection (the header,
// the copy below) through SQLite's own descriptors (SqliteReadFile.h),
// which SQLite keeps open while any connection holds a lock of the file.
//
// Open() takes only a recording: a file that is no database (a text, an
// empty file) or one without the table of telegrams and the columns the
// reads take is refused there, with SQLite's message in Error(), before
// anything is read from it.
//
// A file that a writer killed inside a transaction left with its hot
// rollback journal (`<file>-journal`; only a connection that may write
// undoes it, so the read-only one's first read fails with
// SQLITE_READONLY_ROLLBACK) is read from a copy: the file and the journal,
// regular files never reached through a link, are copied into a private
// folder of the object's own below the temporary folder
// (PrivateCopyFolder.h, which first removes the copies that killed
// viewers left), SQLite undoes the transaction there, and the copy is read;
// Close() removes the folder. The copy progress report is told how far the
// copy has come and can end it (Cancelled()). A copy that cannot be made
// (a full disk) fails the open and says why in Error(). The journal of a
// writer still at work is not hot: the file itself is read, as above.
// SQLite takes what it cannot open at a journal's name (a named pipe, a
// folder) for a hot journal: with no writer holding the file, such a file is
// refused, naming what lies there.
//
// A file in write-ahead-log mode without its log or its shared memory (a
// writer in exclusive locking mode leaves no shared memory, nor does a copy
// of the file with its log) is read from a copy too: the file and its log
// (judged as they are opened) are copied while the file is held with
// SQLite's shared lock, and SQLite takes up the log's committed transactions
// in the copy. Another program that begins to write the file meanwhile
// (it first makes the missing log or shared memory) has the file opened
// again as it then lies.
//
// A journal that holds anything is never passed over. It is judged by what
// lies at its name before SQLite opens it: one that is not the file's
// own (another user's than the file's owner, or with more than one name;
// the recorder writes through no other) has the file refused, naming the
// journal, and so has one that cannot be looked at: its pages would put into
// the file what was never recorded. In a file whose header says
// write-ahead-log mode, which SQLite never leaves with a journal, a hot
// journal is undone in the copy (which takes the file and the journal alone)
// and a writer's has the file refused, naming the log: SQLite would take the
// log up after the journal.
//
// The log and the shared memory beside a file in write-ahead-log mode are
// judged so too, before SQLite opens anything, empty ones as well (SQLite
// opens those all the same, and running as root gives them to the file's
// owner): one that is not the file's own has the file refused, naming it
// and why, and is never opened.
//
// What another program puts at those names after that look (it may wait
// for the file's opening and fill a name found free) is judged again as
// SQLite opens it: every file SQLite opens for the object, the file itself,
// its copy and what lies beside either, is opened through the viewer's VFS
// (RecordedFileVfs.h), which opens beside the file only a regular file with
// one name of the file's owner, waits for no pipe, makes nothing and gives
// nothing to anyone. What it refuses has the file refused, naming what lies
// there (SQLite takes a journal it cannot open for a hot one); the journal
// that the copy reads is the very one judged at the open.
//
// Both reads run one fixed query over STREAM_TelegramData and take each
// row's `data` column, the frame without its start and end byte:
// - the flow values of node 21 (node = 21 AND type = 0): the f32 value at
//   bytes 4-7 and the device time stamp at bytes 8-11;
// - the acyclic responses (type = 6): length byte at 3, sub number, object
//   number, control byte, then the data.
// A row whose data is missing, too short for what it must hold, or longer
// than a frame can be (kMaxRowBytes) is skipped and counted in
// SkippedRows(); a blob that long is never fetched, however large, and a
// text longer than 1 MiB (which SQLite cannot measure without fetching it)
// ends the read with SQLite's "string or blob too big". Nothing past the end
// of a row is read. A read ends early when its taker refuses a row
// (RowsLeft()) or when the progress report asks it to (Cancelled()). A
// failing open or query leaves SQLite's message in Error(); the rows taken
// before the failure or the end stay taken.
//
// One thread at a time (the GUI thread, or a benchmark). The connection is
// the object's and closes with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "operator/files/PrivateCopyFolder.h"
#include "operator/pages/ResponseMapping.h"

struct sqlite3;
struct stat;

namespace dosiran {

class SqliteReadFile;

class TelegramStreamFile {
 public:
  // The longest frame a row can hold: a response with 128 data bytes, its
  // checksum and an adapter time stamp.
  static constexpr int kMaxRowBytes = 142;
  // The progress report is told after about this many steps of SQLite's
  // machine, also while a query passes over rows it does not return.
  static constexpr int kProgressSteps = 1'000'000;
  // Told the pages read from the file so far; false ends the read.
  using Progress = std::function<bool(int64_t pagesRead)>;
  // Told the bytes of a copy made so far and all its bytes, when the copy
  // begins and then after every kCopyReportBytes; false ends the copy.
  using CopyProgress = std::function<bool(int64_t copied, int64_t total)>;
  static constexpr int64_t kCopyReportBytes = 1 << 20;

  TelegramStreamFile() = default;
  ~TelegramStreamFile();
  TelegramStreamFile(const TelegramStreamFile&) = delete;
  TelegramStreamFile& operator=(const TelegramStreamFile&) = delete;

  bool Open(const std::string& path);
  void Close();
  // For the reads from now on; none by default.
  void SetProgress(Progress progress) { progress_ = std::move(progress); }
  // For the copies the opens from now on make; none by default.
  void SetCopyProgress(CopyProgress progress) { copyProgress_ = std::move(progress); }
  // The file's pages as SQLite counts them (0 when it cannot tell): the
  // scale of the pages read that the progress report is told.
  int64_t PageCount() const { return pageCount_; }

  // Each flow value of node 21 with its device time stamp, in file order,
  // while `take` returns true.
  bool ReadFlowSamples(const std::function<bool(float value, uint32_t deviceTimestamp)>& take);
  // Each acyclic response, in file order; its data lives for the call only.
  bool ReadResponses(const std::function<void(const AcyclicResponseFields& response)>& take);

  // SQLite's message of the last failure (or why the file was refused);
  // empty after a success.
  const std::string& Error() const { return error_; }
  // Why Open refused the file before SQLite saw it: the system's error
  // number or quorvel::kNotARegularFile (platform/OutsideFile.h); else 0.
  int FileError() const { return fileError_; }
  // Rows skipped by the reads since Open.
  int32_t SkippedRows() const { return skipped_; }
  // The last read ended because its taker refused a row: that row and any
  // after it were not read.
  bool RowsLeft() const { return rowsLeft_; }
  // The last read was ended by the progress report, or the last open by
  // the copy progress report.
  bool Cancelled() const { return cancelled_; }

 private:
  // Steps `sql` and hands each row's first column (bytes and length) to
  // `take` while it returns true.
  bool ForEachData(const char* sql, const std::function<bool(const uint8_t*, size_t)>& take);
  // Opens the connection (`access`: SQLite's read-only or read-write flag).
  bool Connect(const std::string& uri, int access);
  // The database header's first bytes, as many as the file has (up to
  // kHeaderBytes): 0 or the system's error number.
  static int ReadHeader(SqliteReadFile& reader, uint8_t* header, size_t& headerBytes);
  // What lies at a name beside the file (its journal's, log's or shared
  // memory's): nothing, an empty regular file, one that holds anything, or
  // something that is no regular file; which file it is and, when it is not
  // the file's own, why the file is refused.
  struct Beside {
    enum Kind { kMissing, kEmpty, kHolds, kOther } kind = kMissing;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string refusal;
  };
  // How an open ended: the file opened, or refused (Error() says why), or
  // another program began to write it while it was copied (it is opened
  // again, at most kOpenAttempts times).
  enum class Outcome { kOpened, kRefused, kChanged };
  static constexpr int kOpenAttempts = 3;
  Outcome OpenAsItLies(const std::string& path);
  // Judges what lies at `path` beside the file (`file`: its stat); `used`:
  // the file's mode uses that name (the log and shared memory of a file in
  // write-ahead-log mode), so anything but a regular file there, and an
  // empty one that is not the file's own, has the file refused; `unread`
  // says why a refused one is never read.
  static Beside JudgeBeside(const std::string& path, const struct stat& file, bool used, const char* unread);
  // As JudgeBeside, for what lies at `path` (`info`: its lstat).
  static Beside JudgeOpened(const std::string& path, const struct stat& info, const struct stat& file, bool used,
                            const char* unread);
  // Reads the file at `real` (of the user `owner`) itself, with SQLite's
  // locks, opened with the URI's `parameters`; a hot journal (the one
  // judged at the open) is undone in a copy.
  Outcome ReadInPlace(const std::string& real, const char* parameters, uid_t owner, const Beside& journal);
  // Reads a copy of the file at `real`, in write-ahead-log mode, and its
  // log, made while the file is held with SQLite's shared lock.
  Outcome OpenLogModeCopy(const std::string& real);
  // Takes SQLite's shared lock of the file open in `reader`, waiting for a
  // writer as the connections do: 0, EBUSY, or the system's error number.
  static int HoldShared(SqliteReadFile& reader);
  // Makes the new, empty file `path`: 0 or the system's error number.
  static int MakeEmptyFile(const std::string& path);
  // Reads a copy of the file at `real` and its hot journal (the one judged
  // at the open), made in a private folder of the object's own, once SQLite
  // has undone the journal there.
  bool OpenRolledBackCopy(const std::string& real, const Beside& judged);
  // The file at `real` (of the user `owner`), in write-ahead-log mode, has
  // a journal that holds anything.
  bool OpenBesideJournalAndLog(const std::string& real, uid_t owner, const Beside& journal, const Beside& log);
  // How far a copy of the file and its journal or log has come.
  struct CopyCount {
    int64_t copied = 0;
    int64_t reported = -1;  // the bytes copied at the last report
    int64_t total = 0;
  };
  // Copies the file open in `in` into the new file `to`, telling the copy
  // progress report; 0, ECANCELED when the report ended it, or the system's
  // error number.
  int CopyFile(SqliteReadFile& in, const std::string& to, CopyCount& count);
  bool ReportCopy(CopyCount& count);
  // The file is a recording: its table of telegrams has what the reads take.
  bool CheckRecording();
  bool Fail();
  static int OnProgress(void* self);

  sqlite3* database_ = nullptr;
  Progress progress_;
  CopyProgress copyProgress_;
  std::string error_;
  // The folder of a copy (rolled back, or read with its log); removed by
  // Close().
  PrivateCopyFolder copyFolder_;
  int fileError_ = 0;
  int64_t pageCount_ = 0;
  int32_t skipped_ = 0;
  bool rowsLeft_ = false;
  bool cancelled_ = false;
};

}  // namespace dosiran
