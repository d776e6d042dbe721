#include "operator/files/TelegramStreamFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "operator/files/RecordedFileVfs.h"
#include "operator/files/SqliteReadFile.h"
#include "platform/JudgedOpen.h"
#include "platform/OutsideFile.h"
#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

// length() of a blob is answered without fetching it, so the CASE fetches
// no row longer than a frame (142 bytes, kMaxRowBytes): a huge row costs no
// memory. A text's length needs the text: kLongestValue bounds that.
constexpr const char* kFlowQuery =
    "SELECT CASE WHEN length(data) <= 142 THEN data END FROM STREAM_TelegramData WHERE node = 21 AND type = 0";
constexpr const char* kResponseQuery =
    "SELECT CASE WHEN length(data) <= 142 THEN data END FROM STREAM_TelegramData WHERE type = 6";
// The longest text or blob SQLite fetches for a read; a longer one ends the
// query with SQLite's "string or blob too big".
constexpr int kLongestValue = 1 << 20;
constexpr size_t kFlowRowBytes = 12;
// The control byte at 7 and at least the checksum behind it.
constexpr size_t kResponseRowBytes = 9;
constexpr size_t kResponseLengthOffset = 3;
// The recorder writes in transactions of its own; a reader waits for one to end.
constexpr int kBusyTimeoutMs = 10000;
// How often a lock taken outside a connection is tried while a writer holds it.
constexpr int kBusyStepMs = 10;
// The database header's first 100 bytes: its text, and at 18 and 19 the
// write and read versions, 2 in write-ahead-log mode.
constexpr size_t kHeaderBytes = 100;
constexpr char kHeaderText[] = "SQLite format 3";

class Statement {
 public:
  Statement(sqlite3* database, const char* sql) { sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Why what lies beside the file at each name, when it is not the file's
// own, is never read.
constexpr const char* kJournalUnread = "its pages are never put into the file's";
constexpr const char* kLogUnread = "its pages are never read as the file's";
constexpr const char* kSharedMemoryUnread = "the file's log is never read through it";

// The header says the file is in write-ahead-log mode.
bool IsLogMode(const uint8_t* header, size_t headerBytes) {
  return headerBytes == kHeaderBytes && std::memcmp(header, kHeaderText, sizeof kHeaderText) == 0 &&
         (header[18] == 2 || header[19] == 2);
}

// A writer holds at least SQLite's reserved lock while its journal is in
// use; a journal that nobody holds so is hot (SQLite's own test). A lock
// that cannot be tested counts as held.
bool WriterHoldsFile(sqlite3* database) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(database, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return true;
  }
  int reserved = 0;
  return file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK || reserved != 0;
}

// A file in rollback mode, read only, with SQLite's locks; no log is taken
// up beside it (RecordedFileVfs.h), and should the file be in
// write-ahead-log mode by the time SQLite reads it, its shared memory is
// opened read-only.
constexpr const char* kRollbackParameters = "mode=ro&readonly_shm=1&nolog=1";

// A URI names the file whatever its path holds: every byte but the
// unreserved ones and '/' is percent-escaped, and the path (absolute)
// follows an empty authority. The viewer's VFS opens beside the file only
// files of its owner (RecordedFileVfs.h).
std::string FileUri(const std::string& absolutePath, const char* parameters, uid_t owner) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : absolutePath) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kDigits[byte >> 4];
      uri += kDigits[byte & 0xF];
    }
  }
  return uri + '?' + parameters + "&owner=" + std::to_string(owner);
}

// Why the file at `path` could not be opened or read through SQLite's own
// descriptor: the system's error number, or one of the readers' own.
std::string ReadErrorText(int error, const std::string& path) {
  if (error == quorvel::kNotARegularFile) return "not a regular file";
  if (error == quorvel::kNotJudged) return "/proc is not mounted, so the file " + path + " cannot be judged";
  return std::strerror(error);
}

// Why the file is not read, for what was refused beside it (`unread`: why
// such a file is never read, by what it is for) or in its own place.
std::string RefusalText(const RefusedFile& refused, const char* unread) {
  const std::string& path = refused.path;
  if (!refused.regular) return path + " " + refused.reason + ", not a regular file, so the file is not read";
  return path + " " + refused.reason + (unread != nullptr ? std::string(": ") + unread : "") +
         ", so the file is not read";
}

// Why the file is not read, for what the viewer's VFS refused as SQLite
// opened it, by the name it was refused at.
std::string RefusalText(const RefusedFile& refused) {
  const auto endsIn = [&refused](const std::string& suffix) {
    return refused.path.size() >= suffix.size() &&
           refused.path.compare(refused.path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  const char* unread = nullptr;
  if (endsIn("-journal")) unread = kJournalUnread;
  if (endsIn("-wal")) unread = kLogUnread;
  if (endsIn("-shm")) unread = kSharedMemoryUnread;
  return RefusalText(refused, unread);
}

// The file's pages, reading the file: the first read of a connection, where
// SQLite finds a journal it must roll back.
int ReadPageCount(sqlite3* database, int64_t& pages) {
  Statement statement(database, "PRAGMA page_count");
  if (statement.get() == nullptr) return sqlite3_extended_errcode(database);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return sqlite3_extended_errcode(database);
  pages = sqlite3_column_int64(statement.get(), 0);
  return SQLITE_OK;
}

}  // namespace

TelegramStreamFile::~TelegramStreamFile() { Close(); }

// What lies at a name beside the file, looked at (lstat: neither a pipe nor
// a device is opened, and no descriptor of ours whose close would drop this
// process's locks of the file), before SQLite opens anything:
// SQLite running as root gives a journal, log or shared memory it opens to
// the file's owner, and reads what they hold into the file. Only a regular
// file with one name, of the file's owner, is the file's own: the recorder
// writes through no other, so another's would only ever put what was never
// recorded into the file, and such a one is refused (a journal only when it
// holds anything: SQLite never opens an empty one; an empty log or shared
// memory it opens all the same for a file in write-ahead-log mode). So is
// one that cannot be looked at. A link or anything but a regular file there
// is none of the file's at all: the recorder never writes through one. Where
// the file's mode uses the name (`used`: the log and shared memory of a file
// in write-ahead-log mode), such a thing has the file refused too, naming it.
TelegramStreamFile::Beside TelegramStreamFile::JudgeBeside(const std::string& path, const struct stat& file, bool used,
                                                           const char* unread) {
  Beside beside;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return beside;
    beside.kind = Beside::kOther;
    beside.refusal = path + " cannot be looked at (" + std::strerror(errno) + "), so the file is not read";
    return beside;
  }
  return JudgeOpened(path, info, file, used, unread);
}

TelegramStreamFile::Beside TelegramStreamFile::JudgeOpened(const std::string& path, const struct stat& info,
                                                           const struct stat& file, bool used, const char* unread) {
  Beside beside;
  if (!S_ISREG(info.st_mode)) {
    beside.kind = Beside::kOther;
    if (used) beside.refusal = RefusalText({path, WhatIsThere(info.st_mode), false}, nullptr);
    return beside;
  }
  beside.kind = info.st_size == 0 ? Beside::kEmpty : Beside::kHolds;
  beside.device = info.st_dev;
  beside.inode = info.st_ino;
  if (beside.kind == Beside::kEmpty && !used) return beside;
  const std::string reason = NotTheRecordingsOwn(info, file.st_uid);
  if (!reason.empty()) beside.refusal = RefusalText({path, reason, true}, unread);
  return beside;
}

bool TelegramStreamFile::Open(const std::string& path) {
  Close();
  skipped_ = 0;
  pageCount_ = 0;
  rowsLeft_ = cancelled_ = false;
  for (int attempt = 1;; ++attempt) {
    error_.clear();
    fileError_ = 0;
    const Outcome outcome = OpenAsItLies(path);
    if (outcome != Outcome::kChanged) return outcome == Outcome::kOpened;
    if (attempt == kOpenAttempts) {
      error_ = "another program kept opening the file while it was copied, so the file is not read";
      return false;
    }
  }
}

TelegramStreamFile::Outcome TelegramStreamFile::OpenAsItLies(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) {
    fileError_ = errno;
  } else if (!S_ISREG(file.st_mode)) {
    fileError_ = quorvel::kNotARegularFile;
  }
  // SQLite finds its files beside the file a link leads to.
  std::error_code failure;
  const std::string real = fileError_ == 0 ? std::filesystem::canonical(path, failure).string() : std::string();
  if (failure) fileError_ = failure.value();
  // Read through no descriptor of ours that could read: its close would let
  // go of the locks that SQLite holds on the file in this process (the
  // library recording it, the connections below).
  uint8_t header[kHeaderBytes] = {};
  size_t headerBytes = 0;
  SqliteReadFile reader;
  if (fileError_ == 0) fileError_ = reader.Open(real);
  if (fileError_ == 0) fileError_ = ReadHeader(reader, header, headerBytes);
  // The file as it was opened: the files beside it are judged by its owner.
  if (fileError_ == 0 && reader.Judged() != nullptr) file = *reader.Judged();
  reader.Close();
  if (fileError_ != 0) {
    error_ = ReadErrorText(fileError_, real);
    return Outcome::kRefused;
  }
  const Beside journal = JudgeBeside(real + "-journal", file, false, kJournalUnread);
  if (!journal.refusal.empty()) {
    error_ = journal.refusal;
    return Outcome::kRefused;
  }
  // A file in rollback mode (also one without a page, or no database) never
  // uses a log nor its shared memory: whatever lies at their names changes
  // nothing, and SQLite is told that no log is there. The file is read with
  // SQLite's locks, so a writer's transaction is waited for, never read
  // half-done; a journal that holds anything is SQLite's to judge.
  if (!IsLogMode(header, headerBytes)) return ReadInPlace(real, kRollbackParameters, file.st_uid, journal);
  const Beside log = JudgeBeside(real + "-wal", file, true, kLogUnread);
  const Beside shm = JudgeBeside(real + "-shm", file, true, kSharedMemoryUnread);
  for (const Beside* beside : {&log, &shm}) {
    if (!beside->refusal.empty()) {
      error_ = beside->refusal;
      return Outcome::kRefused;
    }
  }
  if (journal.kind == Beside::kHolds) {
    return OpenBesideJournalAndLog(real, file.st_uid, journal, log) ? Outcome::kOpened : Outcome::kRefused;
  }
  // A writer's log, maybe still growing: read through it and its shared
  // memory, both opened read-only, with SQLite's locks.
  if (log.kind != Beside::kMissing && shm.kind != Beside::kMissing) {
    return ReadInPlace(real, "mode=ro&readonly_shm=1", file.st_uid, journal);
  }
  return OpenLogModeCopy(real);
}

// The file itself, read with SQLite's locks. A hot journal: a writer ended
// inside a transaction, and the file holds what the journal must undo. Only
// a connection that may write undoes it. SQLite takes a journal that it
// cannot open for a hot one: one that the VFS refused as it was opened
// (another program put it there after the look above, or what lies there is
// no regular file) has the file refused, naming it.
TelegramStreamFile::Outcome TelegramStreamFile::ReadInPlace(const std::string& real, const char* parameters,
                                                            uid_t owner, const Beside& journal) {
  if (!Connect(FileUri(real, parameters, owner), SQLITE_OPEN_READONLY)) return Outcome::kRefused;
  const int read = ReadPageCount(database_, pageCount_);
  if (read == SQLITE_READONLY_ROLLBACK) {
    const std::optional<RefusedFile> refused = TakeRefusedFile();
    Close();
    if (refused) {
      error_ = RefusalText(*refused);
      return Outcome::kRefused;
    }
    return OpenRolledBackCopy(real, journal) ? Outcome::kOpened : Outcome::kRefused;
  }
  if (read != SQLITE_OK) {
    Fail();
    Close();
    return Outcome::kRefused;
  }
  return CheckRecording() ? Outcome::kOpened : Outcome::kRefused;
}

// The database header's first bytes, as many as the file has.
int TelegramStreamFile::ReadHeader(SqliteReadFile& reader, uint8_t* header, size_t& headerBytes) {
  int64_t size = 0;
  int error = reader.Size(size);
  headerBytes = size_t(std::clamp<int64_t>(size, 0, kHeaderBytes));
  if (error == 0 && headerBytes > 0) error = reader.Read(header, int(headerBytes), 0);
  // Shorter by now: no header of a database.
  if (error == SqliteReadFile::kPastTheEnd) {
    headerBytes = 0;
    error = 0;
  }
  return error;
}

bool TelegramStreamFile::CheckRecording() {
  for (const char* sql : {kFlowQuery, kResponseQuery}) {
    Statement statement(database_, sql);
    if (statement.get() == nullptr) {
      Fail();
      Close();
      return false;
    }
  }
  return true;
}

bool TelegramStreamFile::Connect(const std::string& uri, int access) {
  // Nothing refused before speaks for this connection.
  TakeRefusedFile();
  // One thread uses the connection: SQLite's own mutex would only cost time.
  if (sqlite3_open_v2(uri.c_str(), &database_, access | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, RecordedFileVfs()) !=
      SQLITE_OK) {
    Fail();
    Close();
    return false;
  }
  sqlite3_busy_timeout(database_, kBusyTimeoutMs);
  sqlite3_limit(database_, SQLITE_LIMIT_LENGTH, kLongestValue);
  sqlite3_progress_handler(database_, kProgressSteps, &TelegramStreamFile::OnProgress, this);
  return true;
}

// A journal that holds anything beside a file in write-ahead-log mode:
// SQLite never leaves both, and after the journal it would take up whatever
// lies at the log's name (a stray file would be taken as the log). Neither
// is passed over nor read as it stands: a hot journal is undone in the copy,
// which takes the file and the journal alone; a writer's is refused.
bool TelegramStreamFile::OpenBesideJournalAndLog(const std::string& real, uid_t owner, const Beside& journal,
                                                 const Beside& log) {
  if (!Connect(FileUri(real, "mode=ro", owner), SQLITE_OPEN_READONLY)) return false;
  const bool writer = WriterHoldsFile(database_);
  Close();
  if (!writer) return OpenRolledBackCopy(real, journal);
  error_ = real + "-journal is held by a writer while " +
           (log.kind != Beside::kMissing ? real + "-wal lies beside the file"
                                         : std::string("the file is in write-ahead-log mode")) +
           ": SQLite would take that log up, so the file is not read";
  return false;
}

bool TelegramStreamFile::OpenRolledBackCopy(const std::string& real, const Beside& judged) {
  // What the copy reads from, judged as it is opened: a journal gone
  // meanwhile (another program has undone it) is no journal, and one that
  // is not the journal judged at the open is refused. Both are read through
  // SQLite's descriptors, never one of ours that could read
  // (SqliteReadFile.h).
  const std::string journalPath = real + "-journal";
  int error = 0;
  struct stat fileInfo {};
  if (lstat(real.c_str(), &fileInfo) != 0) {
    error = errno;
  } else if (!S_ISREG(fileInfo.st_mode)) {
    error = quorvel::kNotARegularFile;
  }
  SqliteReadFile fileReader;
  SqliteReadFile journalReader;
  if (error == 0) error = fileReader.Open(real);
  if (error == 0 && fileReader.Judged() != nullptr) fileInfo = *fileReader.Judged();
  const int journalError = error == 0 ? journalReader.Open(journalPath) : ENOENT;
  if (journalError == quorvel::kNotARegularFile) {
    error_ = RefusalText({journalPath, journalReader.Refusal(), false});
    return false;
  }
  if (journalError != ENOENT) error = journalError;
  const bool hasJournal = error == 0 && journalReader.IsOpen();
  struct stat journalInfo {};
  if (hasJournal) {
    const bool same = judged.kind == Beside::kHolds && journalReader.Judged() != nullptr &&
                      journalReader.Judged()->st_dev == judged.device && journalReader.Judged()->st_ino == judged.inode;
    if (!same) {
      error_ = journalPath + " changed while the file was opened, so the file is not read";
      return false;
    }
    journalInfo = *journalReader.Judged();
    const Beside again = JudgeOpened(journalPath, journalInfo, fileInfo, false, kJournalUnread);
    if (!again.refusal.empty()) {
      error_ = again.refusal;
      return false;
    }
  }
  if (error == 0 && !copyFolder_.Make()) {
    error_ = "no temporary folder to undo the file's unfinished transaction in: " + copyFolder_.Error();
    return false;
  }
  const std::string copy = copyFolder_.Path() + "/copy.tts";
  CopyCount count;
  count.total = fileInfo.st_size + (hasJournal ? journalInfo.st_size : 0);
  if (error == 0) error = CopyFile(fileReader, copy, count);
  if (error == 0 && hasJournal) error = CopyFile(journalReader, copy + "-journal", count);
  if (error != 0) {
    cancelled_ = error == ECANCELED;
    if (cancelled_) {
      error_ = "the copy was cancelled";
    } else {
      error_ = "the file could not be copied to undo its unfinished transaction";
      if (!copyFolder_.Path().empty()) error_ += " in " + copyFolder_.Path();
      error_ += ": " + ReadErrorText(error, real);
    }
    Close();
    return false;
  }
  // The copy and its journal are this user's, made so.
  if (!Connect(FileUri(copy, "mode=rw", geteuid()), SQLITE_OPEN_READWRITE)) return false;
  // The first read undoes the transaction in the copy; nothing writes after it.
  if (ReadPageCount(database_, pageCount_) != SQLITE_OK ||
      sqlite3_exec(database_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail();
    Close();
    return false;
  }
  return CheckRecording();
}

// A file in write-ahead-log mode without its log or its shared memory
// beside it: a writer in exclusive locking mode leaves no shared memory, nor
// does a copy of the file with its log, and a file that no program has open
// has neither. SQLite reads such a file in place only without its locks
// (immutable, which leaves out the log's committed transactions and reads a
// writer's checkpoint half-done) or by making what is missing beside it. It
// is read from a copy instead: the file and its log, the very log judged as
// it is opened, copied while the file is held with SQLite's shared lock, so
// that SQLite takes up the log's committed transactions there. Meanwhile no
// writer in exclusive locking mode writes the file, and any other first
// makes the missing log or shared memory: a copy during which one appeared
// is not read, and the file is opened again as it then lies.
TelegramStreamFile::Outcome TelegramStreamFile::OpenLogModeCopy(const std::string& real) {
  const std::string logPath = real + "-wal";
  const std::string shmPath = real + "-shm";
  SqliteReadFile fileReader;
  SqliteReadFile logReader;
  struct stat fileInfo {};
  int error = lstat(real.c_str(), &fileInfo) == 0 ? 0 : errno;
  if (error == 0) error = fileReader.Open(real);
  if (error == 0 && fileReader.Judged() != nullptr) fileInfo = *fileReader.Judged();
  if (error == 0) error = HoldShared(fileReader);
  if (error == EBUSY) {
    error_ = "database is locked";
    return Outcome::kRefused;
  }
  // Under the lock: still in write-ahead-log mode, still without its log or
  // its shared memory, and what lies at their names the file's own.
  uint8_t header[kHeaderBytes] = {};
  size_t headerBytes = 0;
  if (error == 0) error = ReadHeader(fileReader, header, headerBytes);
  Beside log;
  Beside shm;
  if (error == 0) {
    if (!IsLogMode(header, headerBytes)) return Outcome::kChanged;
    log = JudgeBeside(logPath, fileInfo, true, kLogUnread);
    shm = JudgeBeside(shmPath, fileInfo, true, kSharedMemoryUnread);
    for (const Beside* beside : {&log, &shm}) {
      if (!beside->refusal.empty()) {
        error_ = beside->refusal;
        return Outcome::kRefused;
      }
    }
    if (log.kind != Beside::kMissing && shm.kind != Beside::kMissing) return Outcome::kChanged;
  }
  if (error == 0 && log.kind != Beside::kMissing) {
    const int logError = logReader.Open(logPath);
    if (logError == quorvel::kNotARegularFile) {
      error_ = RefusalText({logPath, logReader.Refusal(), false}, nullptr);
      return Outcome::kRefused;
    }
    if (logError == ENOENT) return Outcome::kChanged;
    error = logError;
  }
  if (error == 0 && logReader.IsOpen()) {
    struct stat logInfo {};
    if (logReader.Judged() != nullptr) {
      logInfo = *logReader.Judged();
    } else if (lstat(logPath.c_str(), &logInfo) != 0) {
      error = errno;
    }
    const Beside again = JudgeOpened(logPath, logInfo, fileInfo, true, kLogUnread);
    if (error == 0 && !again.refusal.empty()) {
      error_ = again.refusal;
      return Outcome::kRefused;
    }
  }
  if (error == 0 && !copyFolder_.Make()) {
    error_ = "no temporary folder to read the file with its log in: " + copyFolder_.Error();
    return Outcome::kRefused;
  }
  const std::string copy = copyFolder_.Path() + "/copy.tts";
  CopyCount count;
  int64_t fileSize = 0;
  int64_t logSize = 0;
  if (error == 0) error = fileReader.Size(fileSize);
  if (error == 0 && logReader.IsOpen()) error = logReader.Size(logSize);
  count.total = fileSize + logSize;
  if (error == 0) error = CopyFile(fileReader, copy, count);
  // The viewer's VFS makes nothing: the copy's log is made here, empty
  // when the file has none.
  if (error == 0) error = logReader.IsOpen() ? CopyFile(logReader, copy + "-wal", count) : MakeEmptyFile(copy + "-wal");
  if (error != 0) {
    cancelled_ = error == ECANCELED;
    if (cancelled_) {
      error_ = "the copy was cancelled";
    } else {
      error_ = "the file could not be copied to read it with its log";
      if (!copyFolder_.Path().empty()) error_ += " in " + copyFolder_.Path();
      error_ += ": " + ReadErrorText(error, real);
    }
    Close();
    return Outcome::kRefused;
  }
  struct stat there {};
  const bool logMade = log.kind == Beside::kMissing && lstat(logPath.c_str(), &there) == 0;
  const bool shmMade = shm.kind == Beside::kMissing && lstat(shmPath.c_str(), &there) == 0;
  fileReader.Close();
  logReader.Close();
  if (logMade || shmMade) {
    Close();
    return Outcome::kChanged;
  }
  // The copy and its log are this user's, made so. Read in exclusive
  // locking mode, SQLite keeps the log's index in its own memory and needs
  // no shared memory beside the copy.
  if (!Connect(FileUri(copy, "mode=rw", geteuid()), SQLITE_OPEN_READWRITE)) return Outcome::kRefused;
  sqlite3_db_config(database_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (sqlite3_exec(database_, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      ReadPageCount(database_, pageCount_) != SQLITE_OK ||
      sqlite3_exec(database_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail();
    Close();
    return Outcome::kRefused;
  }
  return CheckRecording() ? Outcome::kOpened : Outcome::kRefused;
}

// Takes SQLite's shared lock of the file, waiting for a writer as long as
// the connections do.
int TelegramStreamFile::HoldShared(SqliteReadFile& reader) {
  for (int waited = 0;; waited += kBusyStepMs) {
    const int error = reader.LockShared();
    if (error != EBUSY || waited >= kBusyTimeoutMs) return error;
    sqlite3_sleep(kBusyStepMs);
  }
}

int TelegramStreamFile::MakeEmptyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  return close(fd) == 0 ? 0 : errno;
}

// Copies the file open in `in`, to its end (also one that grew since it
// was measured), into the new file `to`.
int TelegramStreamFile::CopyFile(SqliteReadFile& in, const std::string& to, CopyCount& count) {
  int error = 0;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) error = errno;
  // The first report comes as the copy begins.
  if (error == 0 && count.reported < 0 && !ReportCopy(count)) error = ECANCELED;
  char buffer[1 << 16];
  int64_t offset = 0;
  int64_t size = 0;
  if (error == 0) error = in.Size(size);
  while (error == 0) {
    if (offset >= size && ((error = in.Size(size)) != 0 || offset >= size)) break;
    const int got = int(std::min<int64_t>(sizeof buffer, size - offset));
    const int read = in.Read(buffer, got, offset);
    // Shorter by now: measured again.
    if (read == SqliteReadFile::kPastTheEnd) {
      size = offset;
      continue;
    }
    error = read;
    for (ssize_t written = 0; written < got && error == 0;) {
      const ssize_t put = write(out, buffer + written, size_t(got - written));
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) written += put;
    }
    offset += got;
    count.copied += got;
    if (error == 0 && count.copied - count.reported >= kCopyReportBytes && !ReportCopy(count)) error = ECANCELED;
  }
  if (out >= 0 && close(out) != 0 && error == 0) error = errno;
  return error;
}

// A file that grew since it was measured counts what was copied.
bool TelegramStreamFile::ReportCopy(CopyCount& count) {
  count.reported = count.copied;
  return !copyProgress_ || copyProgress_(count.copied, std::max(count.total, count.copied));
}

void TelegramStreamFile::Close() {
  sqlite3_close(database_);
  database_ = nullptr;
  copyFolder_.Remove();
}

// What the VFS refused while SQLite failed is why it failed.
bool TelegramStreamFile::Fail() {
  if (const std::optional<RefusedFile> refused = TakeRefusedFile()) {
    error_ = RefusalText(*refused);
  } else {
    error_ = database_ != nullptr ? sqlite3_errmsg(database_) : "out of memory";
  }
  return false;
}

int TelegramStreamFile::OnProgress(void* self) {
  auto& file = *static_cast<TelegramStreamFile*>(self);
  if (!file.progress_) return 0;
  int pagesRead = 0;
  int highest = 0;
  sqlite3_db_status(file.database_, SQLITE_DBSTATUS_CACHE_MISS, &pagesRead, &highest, 0);
  if (file.progress_(pagesRead)) return 0;
  file.cancelled_ = true;
  return 1;
}

bool TelegramStreamFile::ReadFlowSamples(const std::function<bool(float, uint32_t)>& take) {
  return ForEachData(kFlowQuery, [&](const uint8_t* data, size_t size) {
    if (size < kFlowRowBytes) {
      ++skipped_;
      return true;
    }
    return take(quorvel::ReadLeFloat(data + 4), quorvel::ReadLe32(data + 8));
  });
}

bool TelegramStreamFile::ReadResponses(const std::function<void(const AcyclicResponseFields&)>& take) {
  return ForEachData(kResponseQuery, [&](const uint8_t* data, size_t size) {
    AcyclicResponseFields response;
    if (size < kResponseRowBytes || !ResponseFieldsAt(data, size, kResponseLengthOffset, response)) {
      ++skipped_;
    } else {
      take(response);
    }
    return true;
  });
}

bool TelegramStreamFile::ForEachData(const char* sql, const std::function<bool(const uint8_t*, size_t)>& take) {
  error_.clear();
  rowsLeft_ = cancelled_ = false;
  if (database_ == nullptr) {
    error_ = "no file open";
    return false;
  }
  Statement statement(database_, sql);
  if (statement.get() == nullptr) return Fail();
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // Bytes first, then their length, as SQLite asks.
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement.get(), 0));
    const int size = sqlite3_column_bytes(statement.get(), 0);
    if (data == nullptr || size <= 0) {
      ++skipped_;
      continue;
    }
    if (!take(data, static_cast<size_t>(size))) {
      rowsLeft_ = true;
      return true;
    }
  }
  return step == SQLITE_DONE || Fail();
}

}  // namespace dosiran
