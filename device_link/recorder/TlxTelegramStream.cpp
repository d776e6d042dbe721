#include "device_link/recorder/TlxTelegramStream.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "device_link/core/AdapterFolder.h"
#include "device_link/recorder/StreamFileVfs.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/JudgedOpen.h"
#include "platform/NewFile.h"

namespace quorvel {
namespace {

constexpr int kTypes = 8;
constexpr int kNodes = 32;
constexpr int kDistributionRows = kNodes;

const char* const kCreateDistribution =
    "CREATE TABLE INDEX_DistributionOfTelegrams (floatAndTimestamp INTEGER NOT NULL, float INTEGER NOT NULL, "
    "double INTEGER NOT NULL, longStatus INTEGER NOT NULL, control INTEGER NOT NULL, request INTEGER NOT NULL, "
    "response INTEGER NOT NULL, broadcast INTEGER NOT NULL)";
const char* const kCreateNonCyclic =
    "CREATE TABLE INDEX_NonCyclicTelegrams (position INTEGER NOT NULL, objectNo INTEGER NOT NULL, "
    "subNo INTEGER NOT NULL)";
const char* const kCreateTelegramData =
    "CREATE TABLE STREAM_TelegramData (adapterTimestamp INTEGER NOT NULL, duration INTEGER NOT NULL, "
    "type INTEGER NOT NULL, node INTEGER NOT NULL, data BLOB NOT NULL)";
const char* const kCreateMetaData = "CREATE TABLE STREAM_MetaData (property TEXT NOT NULL UNIQUE, value TEXT NOT NULL)";
const char* const kZeroDistributionRow = "INSERT INTO INDEX_DistributionOfTelegrams VALUES (0,0,0,0,0,0,0,0)";

// "CREATE TABLE INDEX_SegmentData (errorTelegrams INTEGER, t0n00 INTEGER, ..., t7n31 INTEGER)".
const std::string& CreateSegmentSql() {
  static const std::string sql = [] {
    std::string s = "CREATE TABLE INDEX_SegmentData (errorTelegrams INTEGER, ";
    for (int type = 0; type < kTypes; ++type) {
      for (int node = 0; node < kNodes; ++node) {
        char column[8];
        std::snprintf(column, sizeof column, "t%dn%02d", type, node);
        s += column;
        s += (type == kTypes - 1 && node == kNodes - 1) ? " INTEGER)" : " INTEGER, ";
      }
    }
    return s;
  }();
  return sql;
}

// The 257 parameters of a segment row: the error count and the 256 counters.
const std::string& InsertSegmentSql() {
  static const std::string sql = [] {
    std::string s = "INSERT INTO INDEX_SegmentData VALUES (";
    for (int i = 0; i < kTypes * kNodes; ++i) s += "?,";
    return s + "?)";
  }();
  return sql;
}

// "INSERT INTO INDEX_NonCyclicTelegrams VALUES (?,?,?),(?,?,?),..." with `rows` rows.
std::string InsertNonCyclicSql(size_t rows) {
  std::string sql = "INSERT INTO INDEX_NonCyclicTelegrams VALUES (?,?,?)";
  for (size_t i = 1; i < rows; ++i) sql += ",(?,?,?)";
  return sql;
}

constexpr const char* kTotalCount = "Total telegram count";
constexpr const char* kNonCyclicCount = "Non-Cyclic telegram count";
constexpr const char* kErrorCount = "Error telegram count";
constexpr const char* kStart = "Start";
constexpr const char* kStop = "Stop";
constexpr const char* kUnknown = "unknown";
// The temporary names of the files while they are made: ".TlxTelegramStream-<pid>-<random>.new".
constexpr const char* kTemporaryStem = "TlxTelegramStream";

uint32_t Tick() { return SystemClock().TickMs(); }

// Telegrams the decoder could not place (type -1) are stored with type and
// node -1; so is a record whose type or node lies outside the bus's range.
bool Decodable(const TelegramRecord& t) { return t.type >= 0 && t.type < kTypes && t.node >= 0 && t.node < kNodes; }

bool IsNonCyclicType(int32_t type) { return type >= 5 && type <= 7; }

// The stored frame: without start and end byte.
std::span<const uint8_t> FrameData(const TelegramRecord& t) {
  int32_t length = std::clamp<int32_t>(t.rawLength, 0, static_cast<int32_t>(sizeof t.raw));
  if (length < 2) return {};
  return {t.raw + 1, static_cast<size_t>(length - 2)};
}

// Time from one adapter stamp to the next: the signed difference of the low
// 32 bits, so a wrap of the adapter's counter still gives the short interval.
int64_t Duration(int64_t from, int64_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

std::string LocalTimeText() {
  LocalTime t = SystemClock().Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// Where /proc is not mounted, the VFS opens no file that exists (it opens
// what it judged through /proc/self/fd): the cause of a file, or journal,
// `path` that could not be opened (SQLite's `code`).
std::string ProcNote(int code, const std::string& what, const std::string& path) {
  if ((code & 0xff) != SQLITE_CANTOPEN || ProcSelfFdServes()) return {};
  return ": /proc is not mounted, so " + what + " " + path + " cannot be judged";
}

// SQLite's `message` about the stream file `file` (its extended result
// `code`), saying what is in the way when its journal's name holds something
// SQLite may not open, naming the folder when it takes no journal (SQLite
// could not make one there), or /proc when a journal could not be opened
// without it.
std::string WithJournalNote(const std::string& file, std::string message, int code) {
  const std::string journal = file + "-journal";
  if (const std::string what = InTheWayOfStreamFile(journal.c_str()); !what.empty()) {
    message += ": " + journal + " is in the way (" + what + ")";
  } else if (code == SQLITE_READONLY_DIRECTORY) {
    std::string folder = DirectoryOfPath(file);
    if (folder.size() > 1) folder.pop_back();
    message += ": the folder " + folder + " takes no journal (check its permissions)";
  } else {
    message += ProcNote(code, "the journal", journal);
  }
  return message;
}

// SQLite's `message` about the stream file `file` that it could not open
// (`code`): what stands at its name instead of a file of ours, or why no
// file could be opened.
std::string WithFileNote(const std::string& file, std::string message, int code) {
  if (const std::string what = InTheWayOfStreamFile(file.c_str()); !what.empty()) {
    return message + ": " + file + " is in the way (" + what + ")";
  }
  return message + ProcNote(code, "the file", file);
}

// Why a new file could not take the name `path`, which something had (a
// new file never replaces anything): "its name is taken (a folder)", naming
// what has it when it is still there.
std::string NameTaken(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "its name is taken";
  const char* what = S_ISLNK(info.st_mode)      ? "a symbolic link"
                     : S_ISDIR(info.st_mode)    ? "a folder"
                     : S_ISFIFO(info.st_mode)   ? "a named pipe"
                     : S_ISSOCK(info.st_mode)   ? "a socket"
                     : !S_ISREG(info.st_mode)   ? "a device"
                     : info.st_uid != geteuid() ? "a file that belongs to another user"
                                                : "another file";
  return std::string("its name is taken (") + what + ")";
}

// Opens an existing stream file (the empty file made for it counts as a new
// database) for writing, never through a link in its name; the folders on
// the way may be links (a home or data folder often is one): SQLite, which
// refuses a link anywhere in the path, gets the path with its folder
// resolved. No busy time-out: SQLite never waits for another program on
// this connection; where the recorder may wait at all, it waits on its own,
// on the clock (BeginWrite, Commit). The rollback journal is a file beside
// it, made for each transaction and removed at its commit: a process that
// ends in the middle of a commit leaves the journal, with which the next
// writer of the file undoes the transaction. SQLite opens the file and its
// journal through StreamFileVfs, so only a regular file of our user there is
// ever opened or removed: a named pipe (or a link, a socket, a folder) at the
// journal's name fails the transaction instead of holding the recorder in
// open() or in a write, and another user's file there neither reads our
// pages nor undoes our file. Not synced: it survives the end of the process,
// not that of the system. Null on failure, `errorText` saying why.
sqlite3* OpenStreamFile(const std::string& path, std::string& errorText) {
  const std::string openPath = OpenPathOf(path);
  if (openPath.empty()) {
    errorText = "Could not open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  sqlite3* database = nullptr;
  int rc = sqlite3_open_v2(openPath.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, StreamFileVfs());
  if (rc == SQLITE_OK) {
    char* message = nullptr;
    rc = sqlite3_exec(database, "PRAGMA synchronous = OFF; PRAGMA journal_mode = DELETE;", nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      errorText = WithJournalNote(path, message ? message : sqlite3_errstr(rc), sqlite3_extended_errcode(database));
    }
    sqlite3_free(message);
  } else {
    errorText = WithFileNote(path, database ? sqlite3_errmsg(database) : sqlite3_errstr(rc), rc);
  }
  if (rc == SQLITE_OK) return database;
  sqlite3_close(database);
  return nullptr;
}

// The five tables, the 32 zero rows of the distribution and the 14
// properties, with `values` in place of their initial values, in one
// transaction. "" or SQLite's message.
std::string CreateSchema(sqlite3* database, bool timestampEnabled, const TlxTelegramStream::Properties& values) {
  std::string sql = "BEGIN;";
  for (const char* create :
       {kCreateDistribution, kCreateNonCyclic, CreateSegmentSql().c_str(), kCreateTelegramData, kCreateMetaData}) {
    sql = sql + create + ";";
  }
  for (int i = 0; i < kDistributionRows; ++i) sql = sql + kZeroDistributionRow + ";";
  char* message = nullptr;
  int rc = sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message);
  std::string error = rc == SQLITE_OK ? "" : (message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  const std::pair<const char*, const char*> properties[] = {
      {"SQLite version", "3.7.17"},
      {"TTS version", "1.2"},
      {"Segment size", "10000"},
      {kTotalCount, "0"},
      {kNonCyclicCount, "0"},
      {kErrorCount, "0"},
      {kStart, kUnknown},
      {kStop, kUnknown},
      {"Adapter timestamp", timestampEnabled ? "enabled" : "disabled"},
      {"CG raw", kUnknown},
      {"CG detect", kUnknown},
      {"CG production", kUnknown},
      {"Electronic revision", kUnknown},
      {"Serial number", kUnknown},
  };
  sqlite3_stmt* insert = nullptr;
  if (error.empty()) {
    rc = sqlite3_prepare_v2(database, "INSERT INTO STREAM_MetaData VALUES (?,?)", -1, &insert, nullptr);
    if (rc != SQLITE_OK) error = sqlite3_errmsg(database);
  }
  for (const auto& [property, initial] : properties) {
    if (!error.empty()) break;
    auto value = values.find(std::string_view(property));
    const std::string& text = value != values.end() ? value->second : std::string(initial);
    sqlite3_bind_text(insert, 1, property, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) error = sqlite3_errmsg(database);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (error.empty() && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(database);
  }
  return error;
}

// The file was removed while it was open (with its folder, say): what is
// written into it is kept nowhere.
bool Unlinked(int fd) {
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 && info.st_nlink == 0;
}

}  // namespace

std::string BuildStreamFolder(int32_t driverIndex, const AdapterDescriptor& descriptor) {
  return MakeAdapterFolder(driverIndex, descriptor.hexAddress, descriptor.usbNumber, "TlxTelegramStream");
}

const char* TlxTelegramStream::StatementSql(StatementId id) {
  switch (id) {
    case kBegin:
      // The claim up front (SQLite's reserved lock): no other writer can
      // come between, while readers may go on until the commit.
      return "BEGIN IMMEDIATE";
    case kCommit:
      return "COMMIT";
    case kInsertTelegram:
      return "INSERT INTO STREAM_TelegramData VALUES (?,?,?,?,?)";
    case kUpdateDuration:
      return "UPDATE STREAM_TelegramData SET duration=? WHERE rowid=?";
    case kInsertSegment:
      return InsertSegmentSql().c_str();
    case kUpdateMetaData:
      return "UPDATE STREAM_MetaData SET value=? WHERE property=?";
    case kUpdateDistribution:
      return "UPDATE INDEX_DistributionOfTelegrams SET floatAndTimestamp=?, float=?, double=?, longStatus=?, "
             "control=?, request=?, response=?, broadcast=? WHERE rowid=?";
    case kStatementCount:
      break;
  }
  return "";
}

void TlxTelegramStream::StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

TlxTelegramStream::TlxTelegramStream(bool timestampEnabled, int32_t driverIndex, const AdapterDescriptor& descriptor)
    : timestampEnabled_(timestampEnabled) {
  std::string folder = BuildStreamFolder(driverIndex, descriptor);
  if (folder.empty()) {
    lastWriteTick_ = fileStartTick_ = Tick();
    errorText_ = "Could not create TTS folder, check permissions";
    return;
  }
  // What a recording killed while it made a file left behind: the file and
  // the rollback journal of its first transaction. The journal of a stream
  // file (a ".tts") stays: it is how the next writer undoes a commit that a
  // kill interrupted.
  RemoveLeftoverTemporaryFiles(folder, kTemporaryStem, {"-journal"});
  // The name carries the start time in whole seconds: a recording started in
  // the same second as an earlier one of the slot (or one that a file of an
  // earlier run already names) takes the next second instead of the other
  // one's file.
  std::string file;
  int fd = -1;
  sqlite3* database = MakeFile(folder, {}, file, fd, [&](const std::string& made) {
    return WithNewStamp([&](const LocalTime& start) {
      char name[64];
      std::snprintf(name, sizeof name, "TlxTelegramStream_%04d-%02d-%02d_%02d.%02d.%02d.tts", start.year, start.month,
                    start.day, start.hour, start.minute, start.second);
      file = folder + name;
      return MoveToNewName(made, file);
    });
  });
  // The file's start also starts the periods of the batch writes and the rotation.
  lastWriteTick_ = fileStartTick_ = Tick();
  if (!database) {
    if (errorText_.empty()) errorText_ = "Could not create a TTS file of its own in " + folder;
    return;
  }
  database_ = database;
  fileFd_ = fd;
  path_ = file;
}

TlxTelegramStream::~TlxTelegramStream() { Close(0); }

std::string TlxTelegramStream::CatalogPath() const {
  return catalog_ && catalog_->Made() ? catalog_->CatalogPath() : std::string();
}

// Nobody sees a file half made: it is made complete under a temporary name
// and only then moved to its own name `file`, which `place` sets (a name
// that exists already is never replaced). Then it is opened for the
// recording. Null (ErrorText says why, unless no name was had) when any of
// that fails; nothing of the file is left behind then. `fd` keeps a
// descriptor of the file made, which tells whether the file still has a
// name; it is closed only after the file's connection (closing it earlier
// would drop SQLite's locks of the file).
sqlite3* TlxTelegramStream::MakeFile(const std::string& folder, const Properties& values, std::string& file, int& fd,
                                     const std::function<NewFile(const std::string& made)>& place) {
  errorText_.clear();
  const std::string made = CreateTemporaryFile(folder, kTemporaryStem, fd);
  if (made.empty()) {
    errorText_ = "Could not create a TTS file in " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  sqlite3* database = OpenStreamFile(made, errorText_);
  if (database) {
    errorText_ = CreateSchema(database, timestampEnabled_, values);
    if (!errorText_.empty()) errorText_ = WithJournalNote(made, errorText_, sqlite3_extended_errcode(database));
    sqlite3_close(database);
  }
  // Only the file made here is removed: what another program put at its
  // name meanwhile stays.
  if (!errorText_.empty() || place(made) != NewFile::kCreated) {
    if (StillNamed(fd, AT_FDCWD, made.c_str())) unlink(made.c_str());
    close(std::exchange(fd, -1));
    return nullptr;
  }
  TemporaryFileMade(fd);
  database = OpenStreamFile(file, errorText_);
  if (!database) {
    if (StillNamed(fd, AT_FDCWD, file.c_str())) unlink(file.c_str());
    close(std::exchange(fd, -1));
  }
  return database;
}

void TlxTelegramStream::CloseDatabase() {
  if (InTransaction()) Undo();
  commitWaits_ = fileEnded_ = endsFile_ = ended_ = false;
  uncommitted_ = 0;
  ResetStatements();
  if (database_) sqlite3_close(database_);
  database_ = nullptr;
  if (fileFd_ >= 0) close(fileFd_);
  fileFd_ = -1;
  if (endedFile_) {
    sqlite3_close(endedFile_->database);
    close(endedFile_->fd);
    endedFile_.reset();
  }
}

void TlxTelegramStream::ResetStatements() {
  for (auto& statement : statements_) statement.reset();
  for (auto& statement : nonCyclicInserts_) statement.reset();
}

// The recording cannot go on: its file has no name any more, so nothing
// written into it is kept. The connection is closed; every later write
// fails with this text.
EventCode TlxTelegramStream::FileRemoved() {
  errorText_ = "The TTS file " + path_ + " was removed while it was recorded (its folder too?); nothing more is kept";
  CloseDatabase();
  batch_.clear();
  unsaved_.clear();
  return kTtsError;
}

EventCode TlxTelegramStream::NoDatabase() {
  batch_.clear();  // nowhere to go; keeps a stopped recorder from growing
  if (catalogExhausted_) {
    errorText_.clear();
    return kCatalogExhausted;
  }
  if (errorText_.empty()) errorText_ = "No open TTS file";
  return kTtsError;
}

EventCode TlxTelegramStream::SetMetaData(std::string_view property, std::string_view value) {
  if (!database_ || ended_) {
    if (errorText_.empty() || catalogExhausted_) errorText_ = "No open TTS file";
    return kTtsError;
  }
  errorText_.clear();
  lastWriteTick_ = fileStartTick_ = Tick();
  metadata_.insert_or_assign(std::string(property), std::string(value));
  unsaved_.insert_or_assign(std::string(property), std::string(value));
  return SaveMetaData();
}

// Never waits: while readers hold the file the values go into a transaction
// whose commit waits for them (the one that waits already, if any), or, while
// another writer holds it, stay unsaved for the next transaction.
EventCode TlxTelegramStream::SaveMetaData() {
  errorText_.clear();
  if (!commitWaits_ && BeginWrite(0) != Access::kTaken) return errorText_.empty() ? 0 : kTtsError;
  WriteUnsavedMetaData();
  Commit(0);
  return errorText_.empty() ? 0 : kTtsError;
}

bool TlxTelegramStream::WriteUnsavedMetaData() {
  for (const auto& [property, value] : unsaved_) {
    if (!InTransaction() || !UpdateMetaDataRow(property, value)) return false;
  }
  return true;
}

TlxTelegramStream::Access TlxTelegramStream::BeginWrite(uint32_t waitMs) {
  sqlite3_stmt* begin = Prepared(kBegin);
  if (!begin) return Access::kFailed;
  const uint32_t start = Tick();
  for (;;) {
    int rc = sqlite3_step(begin);
    sqlite3_reset(begin);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      if (!CheckSql(rc)) return Access::kFailed;
      committedCounts_ = counts_;
      uncommitted_ = 0;
      return Access::kTaken;
    }
    uint32_t waited = Tick() - start;
    if (waited >= waitMs) return Access::kBusy;
    SystemClock().SleepMs(std::min(kRetryMs, waitMs - waited));
  }
}

EventCode TlxTelegramStream::WriteStartStop(bool stop) { return SetMetaData(stop ? kStop : kStart, LocalTimeText()); }

void TlxTelegramStream::AddToBatch(std::span<const TelegramRecord> telegrams) {
  size_t room = BatchSize() < kMaxHeldTelegrams ? kMaxHeldTelegrams - BatchSize() : 0;
  size_t kept = std::min(room, telegrams.size());
  batch_.insert(batch_.end(), telegrams.begin(), telegrams.begin() + static_cast<std::ptrdiff_t>(kept));
  if (kept == telegrams.size()) return;
  // The oldest are kept: the file stays one unbroken stream up to the gap.
  if (dropped_ == 0) dropStarted_ = true;
  dropped_ += telegrams.size() - kept;
}

EventCode TlxTelegramStream::Feed(std::span<const TelegramRecord> telegrams) {
  AddToBatch(telegrams);
  // A commit that waits is tried every cycle: the readers that come
  // meanwhile wait for it, so it gets in as soon as those present let go.
  if (EventCode rc = RetryCommit()) return rc;
  uint32_t now = Tick();
  if (now - lastWriteTick_ < kBatchPeriodMs) return 0;
  lastWriteTick_ = now;
  return batch_.empty() ? 0 : WriteBatch();
}

EventCode TlxTelegramStream::WriteBatch() {
  if (!database_) return NoDatabase();
  if (ended_) {
    if (EventCode rc = RetryCommit()) return rc;
    if (!commitWaits_) CloseDatabase();
    return NoDatabase();
  }
  if (batch_.empty()) return 0;
  errorText_.clear();
  if (EventCode rc = RetryCommit()) return rc;
  if (commitWaits_) return 0;
  // A file on trial has taken nothing yet: it does not end before it has.
  if (!endedFile_ && (fileEnded_ || Tick() - fileStartTick_ >= kRotationPeriodMs)) return Rotate();
  return WriteCurrentFile(0);
}

EventCode TlxTelegramStream::RetryCommit() {
  if (!commitWaits_) return 0;
  errorText_.clear();
  return Commit(0) == Access::kFailed ? Failed() : 0;
}

EventCode TlxTelegramStream::Flush(uint32_t waitMs) {
  if (!database_) return batch_.empty() ? 0 : NoDatabase();
  if (ended_) {
    // Only the commit that waits is still to go in.
    errorText_.clear();
    const Access access = commitWaits_ ? Commit(waitMs) : Access::kTaken;
    if (access != Access::kBusy) CloseDatabase();
    batch_.clear();
    return access == Access::kFailed ? kTtsError : 0;
  }
  return HasUnsaved() ? WriteCurrentFile(waitMs) : 0;
}

EventCode TlxTelegramStream::Close(uint32_t waitMs) {
  EventCode result = Flush(waitMs);
  if (result == 0 && Unlinked(fileFd_)) result = FileRemoved();
  if (result == 0 && database_ && HasUnsaved()) {
    // The reader never let go: what is still kept, and the transaction whose
    // commit waited, are lost with the file's connection.
    const size_t lost = BatchSize();
    if (commitWaits_) Undo();
    dropped_ += lost;
    errorText_ = "The TTS file is held by another application: " + std::to_string(lost) + " telegrams" +
                 (unsaved_.empty() ? "" : " and " + std::to_string(unsaved_.size()) + " properties") + " not written";
    result = kTtsTelegramsDropped;
    batch_.clear();
    unsaved_.clear();
  }
  CloseDatabase();
  catalog_.reset();
  return result;
}

void TlxTelegramStream::Discard() {
  if (StillNamed(fileFd_, AT_FDCWD, path_.c_str())) unlink(path_.c_str());
  batch_.clear();
  unsaved_.clear();
  CloseDatabase();
  catalog_.reset();
}

// First the transaction whose commit waits, if any; then one transaction:
// the pending duration, the rows, the indexes and the unsaved properties. A
// failing row ends the batch, but the rows before it are indexed and
// committed, so counts and positions keep matching the rows. Once the file
// was had, the batch is emptied whatever happens, so that no row is ever
// written twice; while readers hold the file (longer than `waitMs`) the
// commit waits with the rows, or, behind a commit that waits already, the
// batch is kept for the next try. A file on trial takes the batch whole or
// not at all, and keeps it in hand until it is committed: should the file
// fail first, none of it is lost.
EventCode TlxTelegramStream::WriteCurrentFile(uint32_t waitMs) {
  errorText_.clear();
  const uint32_t start = Tick();
  const auto left = [&] { return waitMs - std::min(waitMs, Tick() - start); };
  if (commitWaits_) {
    const Access access = Commit(waitMs);
    if (access == Access::kBusy) return 0;
    if (access == Access::kFailed) return Failed();
    if (!HasUnsaved()) return 0;
  }
  Access access = BeginWrite(left());
  if (access == Access::kBusy) return 0;
  if (access == Access::kTaken) {
    WriteRows();
    WriteUnsavedMetaData();
    if (endedFile_) {
      onTrial_.insert(onTrial_.end(), batch_.begin(), batch_.end());
      batch_.clear();
    }
    Commit(left());
  }
  if (endedFile_ && !errorText_.empty()) return FallBackToEndedFile();
  batch_.clear();
  if (!commitWaits_) dropped_ = 0;
  if (Unlinked(fileFd_)) return FileRemoved();
  return errorText_.empty() ? 0 : kTtsError;
}

void TlxTelegramStream::WriteRows() {
  size_t inserted = 0;
  if (!FixPendingDuration()) return;
  InsertTelegrams(inserted);
  // After some failures (a full disk, an I/O error) SQLite has already
  // rolled the whole transaction back: a further statement would run on its
  // own and commit counts for rows that are not there.
  if (inserted > 0 && InTransaction()) {
    uncommitted_ += inserted;
    UpdateIndexes(inserted);
  }
}

bool TlxTelegramStream::InTransaction() const { return database_ && !sqlite3_get_autocommit(database_); }

// Ends the transaction that BeginWrite opened. A commit that meets readers
// fails at once with SQLITE_BUSY and leaves the transaction open: SQLite
// keeps the pending lock it took on the way to the exclusive one, so that
// no new reader begins while those present finish, and the commit can be
// tried again. A failed commit leaves nothing of the transaction in the
// file, whether SQLite rolled it back itself (a full disk, an I/O error) or
// it is rolled back here: the counts go back to those of its start (the
// pending duration included), so they keep matching the rows, and the
// connection stays usable for the rest of the recording.
TlxTelegramStream::Access TlxTelegramStream::Commit(uint32_t waitMs) {
  if (endedFile_ && !errorText_.empty()) {
    Undo();
    return Access::kFailed;
  }
  sqlite3_stmt* commit = Prepared(kCommit);
  const uint32_t start = Tick();
  for (;;) {
    const int rc = commit ? sqlite3_step(commit) : SQLITE_ERROR;
    if (commit) sqlite3_reset(commit);
    if (rc == SQLITE_DONE) {
      if (endedFile_ && uncommitted_ > 0) KeepNextFile();
      commitWaits_ = false;
      uncommitted_ = 0;
      unsaved_.clear();
      if (std::exchange(endsFile_, false)) fileEnded_ = true;
      return Access::kTaken;
    }
    if (rc != SQLITE_BUSY || !InTransaction()) {
      if (commit) CheckSql(rc);
      Undo();
      return Access::kFailed;
    }
    const uint32_t waited = Tick() - start;
    if (waited >= waitMs) {
      commitWaits_ = true;
      return Access::kBusy;
    }
    SystemClock().SleepMs(std::min(kRetryMs, waitMs - waited));
  }
}

void TlxTelegramStream::Undo() {
  if (InTransaction()) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
  counts_ = committedCounts_;
  commitWaits_ = false;
  endsFile_ = false;
  uncommitted_ = 0;
  batch_.insert(batch_.begin(), onTrial_.begin(), onTrial_.end());
  onTrial_.clear();
}

// The day is over: the current file ends with its "Stop" and the duration
// of its last row, which reaches the batch's first telegram, and the batch
// goes on in the catalog's next file. The end is a transaction of its own,
// which may wait for the file's readers as any other does: the batch waits
// in memory meanwhile, and the next call goes on from there. The next file
// is on trial until it has committed telegrams: the ended file stays open,
// and the next file is listed only then. When the next file cannot be made,
// or fails before that, the batch still goes into the ended one, which then
// ends: 100302, ErrorText says why.
EventCode TlxTelegramStream::Rotate() {
  if (!fileEnded_) {
    const Access access = BeginWrite(0);
    if (access == Access::kBusy) return 0;
    if (access == Access::kFailed) {
      batch_.clear();
      return kTtsError;
    }
    unsaved_.insert_or_assign(kStop, LocalTimeText());
    endsFile_ = true;
    if (!FixPendingDuration() || !WriteUnsavedMetaData()) {
      Undo();
      batch_.clear();
      return kTtsError;
    }
    const Access ended = Commit(0);
    if (ended == Access::kBusy) return 0;
    if (ended == Access::kFailed) {
      batch_.clear();
      return kTtsError;
    }
  }
  if (!catalog_) {
    // A catalog that cannot be made costs no telegram: the recording goes
    // on in its continuation files all the same, unlisted.
    catalog_ = std::make_unique<TlxStreamCatalog>(path_);
    if (catalog_->Made()) {
      catalogCreated_ = true;
    } else {
      catalogError_ = catalog_->ErrorText();
    }
  }
  const std::string next = catalog_->NextFile();
  if (next.empty()) {
    // The recording has all its files.
    CloseDatabase();
    catalog_.reset();
    catalogExhausted_ = true;
    return NoDatabase();
  }

  // The next file starts with the recording's header values and its own start.
  Properties carried = metadata_;
  for (const char* counted : {kStart, kStop, kTotalCount, kNonCyclicCount, kErrorCount}) carried.erase(counted);
  const std::string start = LocalTimeText();
  carried.insert_or_assign(kStart, start);
  std::string file;
  int madeFd = -1;
  std::string notPlaced;
  sqlite3* made = MakeFile(DirectoryOfPath(next), carried, file, madeFd, [&](const std::string& temporary) {
    file = next;
    const NewFile placed = MoveToNewName(temporary, next);
    if (placed == NewFile::kTaken) notPlaced = NameTaken(next);
    if (placed == NewFile::kFailed) notPlaced = std::strerror(errno);
    return placed;
  });
  if (!made) {
    if (errorText_.empty()) errorText_ = notPlaced;
    return EndWithBatch("Could not create the TTS file " + next);
  }
  ResetStatements();
  endedFile_ = EndedFile{database_, fileFd_, path_, counts_};
  database_ = made;
  fileFd_ = madeFd;
  fileEnded_ = false;
  counts_ = FileCounts{};
  path_ = next;
  newFileCreated_ = true;
  metadata_.insert_or_assign(kStart, start);
  lastWriteTick_ = fileStartTick_ = Tick();
  return WriteCurrentFile(0);
}

// The next file could not be made, or failed on trial: the batch goes into
// the current file, which has its "Stop" already and takes nothing more. Its connection closes
// once that is committed (at once, unless readers hold the file).
EventCode TlxTelegramStream::EndWithBatch(const std::string& reason) {
  const std::string why = errorText_.empty() ? reason : reason + ": " + errorText_;
  errorText_.clear();
  fileEnded_ = false;
  if (BeginWrite(0) == Access::kTaken) {
    WriteRows();
    WriteUnsavedMetaData();
    Commit(0);
  }
  batch_.clear();
  dropped_ = 0;
  if (commitWaits_) {
    ended_ = true;
  } else {
    CloseDatabase();
  }
  errorText_ = why;
  return kTtsError;
}

void TlxTelegramStream::KeepNextFile() {
  if (catalog_ && !catalog_->ListFile(path_)) catalogError_ = catalog_->ErrorText();
  sqlite3_close(endedFile_->database);
  close(endedFile_->fd);
  endedFile_.reset();
  onTrial_.clear();
}

// The next file failed before it held a telegram (something at its journal's
// name, a full disk): as when it cannot be made at all, it is not left, and
// what it was given goes into the ended file. Only the file made is removed:
// what another program put at its name meanwhile stays.
EventCode TlxTelegramStream::FallBackToEndedFile() {
  const std::string reason = "Could not create the TTS file " + path_;
  const std::string why = errorText_;
  EndedFile ended = std::move(*endedFile_);
  endedFile_.reset();
  Undo();  // what the file was given is in the batch again
  if (StillNamed(fileFd_, AT_FDCWD, path_.c_str())) unlink(path_.c_str());
  CloseDatabase();
  database_ = ended.database;
  fileFd_ = ended.fd;
  path_ = ended.path;
  counts_ = ended.counts;
  newFileCreated_ = false;
  errorText_ = why;
  return EndWithBatch(reason);
}

EventCode TlxTelegramStream::Failed() { return endedFile_ ? FallBackToEndedFile() : kTtsError; }

bool TlxTelegramStream::FixPendingDuration() {
  if (counts_.pendingTimestamp == -1 || batch_.empty()) return true;
  int64_t pending = std::exchange(counts_.pendingTimestamp, -1);
  // Without a stamp on the next telegram the row keeps its -1.
  const TelegramRecord& next = batch_.front();
  if (!next.hasAdapterTimestamp) return true;
  sqlite3_stmt* update = Prepared(kUpdateDuration);
  if (!update) return false;
  sqlite3_bind_int64(update, 1, Duration(pending, next.adapterTimestamp));
  sqlite3_bind_int64(update, 2, counts_.pendingRowId);
  return StepAndReset(update);
}

bool TlxTelegramStream::InsertTelegrams(size_t& inserted) {
  sqlite3_stmt* insert = Prepared(kInsertTelegram);
  if (!insert) return false;
  bool ok = true;
  for (size_t i = 0; i < batch_.size() && ok; ++i) {
    const TelegramRecord& t = batch_[i];
    bool stamped = t.hasAdapterTimestamp != 0;
    bool last = i + 1 == batch_.size();
    int64_t duration = -1;
    if (stamped && !last && batch_[i + 1].hasAdapterTimestamp) {
      duration = Duration(t.adapterTimestamp, batch_[i + 1].adapterTimestamp);
    }
    bool decodable = Decodable(t);
    std::span<const uint8_t> data = FrameData(t);
    sqlite3_bind_int64(insert, 1, stamped ? t.adapterTimestamp : -1);
    sqlite3_bind_int64(insert, 2, duration);
    sqlite3_bind_int64(insert, 3, decodable ? t.type : -1);
    sqlite3_bind_int64(insert, 4, decodable ? t.node : -1);
    // A zero-length blob still needs a non-null pointer to stay NOT NULL.
    sqlite3_bind_blob(insert, 5, data.empty() ? t.raw : data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    ok = StepAndReset(insert);
    if (ok) ++inserted;
    if (ok && stamped && last) {
      counts_.pendingTimestamp = t.adapterTimestamp;
      counts_.pendingRowId = sqlite3_last_insert_rowid(database_);
    }
  }
  sqlite3_clear_bindings(insert);  // drops the pointer into the batch
  return ok;
}

bool TlxTelegramStream::UpdateIndexes(size_t count) {
  int32_t oldNonCyclic = counts_.nonCyclicCount;
  int32_t oldErrors = counts_.errorCount;
  uint32_t nodes = 0;
  nonCyclicRows_.clear();
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    const TelegramRecord& t = batch_[i];
    ++counts_.totalCount;
    if (!Decodable(t)) {
      ++counts_.errorCount;
      ++counts_.nonCyclicCount;
      nonCyclicRows_.push_back({counts_.totalCount, -1, -1});
    } else {
      ++counts_.counters[static_cast<size_t>(t.type * kNodes + t.node)];
      nodes |= 1u << t.node;
      if (IsNonCyclicType(t.type)) {
        ++counts_.nonCyclicCount;
        nonCyclicRows_.push_back({counts_.totalCount, t.objectNo, t.subNo});
      }
    }
    if (counts_.totalCount % kSegmentSize == 0) ok = InsertSegmentRow();
  }
  return ok && InsertNonCyclicRows() && UpdateCounts(oldNonCyclic, oldErrors) && UpdateDistribution(nodes);
}

bool TlxTelegramStream::InsertNonCyclicRows() {
  for (size_t done = 0; done < nonCyclicRows_.size();) {
    size_t power = std::min<size_t>(std::bit_width(nonCyclicRows_.size() - done), kNonCyclicStatements) - 1;
    size_t rows = size_t{1} << power;
    sqlite3_stmt* insert = PreparedNonCyclicInsert(power);
    if (!insert) return false;
    int parameter = 1;
    for (size_t i = done; i < done + rows; ++i) {
      for (int64_t value : nonCyclicRows_[i]) sqlite3_bind_int64(insert, parameter++, value);
    }
    if (!StepAndReset(insert)) return false;
    done += rows;
  }
  return true;
}

bool TlxTelegramStream::InsertSegmentRow() {
  sqlite3_stmt* insert = Prepared(kInsertSegment);
  if (!insert) return false;
  sqlite3_bind_int64(insert, 1, counts_.errorCount);
  for (size_t i = 0; i < counts_.counters.size(); ++i) {
    sqlite3_bind_int64(insert, static_cast<int>(i + 2), counts_.counters[i]);
  }
  return StepAndReset(insert);
}

// Only the counts that changed in this batch are rewritten; the others
// already hold their values.
bool TlxTelegramStream::UpdateCounts(int32_t oldNonCyclic, int32_t oldErrors) {
  const FileCounts& c = counts_;
  bool ok = UpdateMetaDataRow(kTotalCount, std::to_string(c.totalCount));
  if (ok && c.nonCyclicCount != oldNonCyclic) ok = UpdateMetaDataRow(kNonCyclicCount, std::to_string(c.nonCyclicCount));
  if (ok && c.errorCount != oldErrors) ok = UpdateMetaDataRow(kErrorCount, std::to_string(c.errorCount));
  return ok;
}

// Rewrites the rows (row id node + 1) of the nodes seen in this batch.
bool TlxTelegramStream::UpdateDistribution(uint32_t nodes) {
  if (nodes == 0) return true;
  sqlite3_stmt* update = Prepared(kUpdateDistribution);
  if (!update) return false;
  for (int node = 0; node < kNodes; ++node) {
    if (!(nodes & (1u << node))) continue;
    for (int type = 0; type < kTypes; ++type) {
      sqlite3_bind_int64(update, type + 1, counts_.counters[static_cast<size_t>(type * kNodes + node)]);
    }
    sqlite3_bind_int64(update, kTypes + 1, node + 1);
    if (!StepAndReset(update)) return false;
  }
  return true;
}

bool TlxTelegramStream::UpdateMetaDataRow(std::string_view property, std::string_view value) {
  sqlite3_stmt* update = Prepared(kUpdateMetaData);
  if (!update) return false;
  sqlite3_bind_text(update, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  sqlite3_bind_text(update, 2, property.data(), static_cast<int>(property.size()), SQLITE_STATIC);
  bool ok = StepAndReset(update);
  sqlite3_clear_bindings(update);
  return ok;
}

sqlite3_stmt* TlxTelegramStream::Prepared(StatementId id) {
  auto& slot = statements_[id];
  if (!slot) {
    sqlite3_stmt* statement = nullptr;
    if (!CheckSql(sqlite3_prepare_v2(database_, StatementSql(id), -1, &statement, nullptr))) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    slot.reset(statement);
  }
  return slot.get();
}

sqlite3_stmt* TlxTelegramStream::PreparedNonCyclicInsert(size_t power) {
  auto& slot = nonCyclicInserts_[power];
  if (!slot) {
    sqlite3_stmt* statement = nullptr;
    std::string sql = InsertNonCyclicSql(size_t{1} << power);
    if (!CheckSql(sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr))) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    slot.reset(statement);
  }
  return slot.get();
}

bool TlxTelegramStream::StepAndReset(sqlite3_stmt* statement) {
  bool ok = CheckSql(sqlite3_step(statement));
  sqlite3_reset(statement);
  return ok;
}

bool TlxTelegramStream::CheckSql(int code) {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return true;
  if (errorText_.empty()) {
    errorText_ = WithJournalNote(path_, sqlite3_errmsg(database_), sqlite3_extended_errcode(database_));
  }
  return false;
}

}  // namespace quorvel
