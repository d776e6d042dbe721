/*
 * quorvel.h - the public C interface of the Quorvel device link library.
 *
 * Every export is a plain C function. Arguments are 32-bit integers, pointers
 * to the records below, zero-terminated texts and callback functions with a
 * pointer-sized client context value. Results are event codes (QVL_OK on
 * success) unless an export's comment says otherwise. Records and texts
 * handed to callbacks belong to the library and are valid only during the
 * call; records a client passes in are copied before the export returns.
 *
 * Callbacks run on the thread that reports: a slot's worker, the thread of an
 * export that reports (a failure, a download job's creation) or the thread
 * that tears a slot down. The library holds none of its locks while a
 * callback runs, and no export waits, inside a callback, for another thread
 * that may be running one (a selection that would have to is refused), so
 * callbacks of several slots may call each other's slots' exports. A callback
 * never frees slots: from inside any callback of the library, on any thread,
 * QVL_DriverUnload does nothing and QVL_DriverLoad returns
 * QVL_INVALID_ADAPTER_THREAD_INDEX, since the library code below the callback
 * still uses its slot. The client unloads after the callback has returned.
 *
 * Every export may be called from several threads at once, also while
 * another thread runs QVL_DriverLoad or QVL_DriverUnload: an export then
 * works on a slot that lives until it returns, or, once the slots are being
 * replaced, answers as for a bad index. Loads and unloads take turns.
 *
 * Records without pointers keep their documented byte layout; the layouts are
 * pinned with static assertions at the end of this header.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVL_EXPORT __attribute__((visibility("default")))

/* ---- Event codes and levels ------------------------------------------- */

/* One code space for results, log lines and events: 0 OK, -1 acyclic
 * operation pending, 100000-199999 errors, 200000-299999 warnings,
 * 300000-399999 status events, 400000 and above detail events. */
typedef int32_t EventCode;

#define QVL_OK 0
#define QVL_ACYCLIC_PENDING (-1)
#define QVL_ADAPTER_NOT_LOGGED_IN 100108
#define QVL_ADAPTER_NOT_READY 100109
#define QVL_ACYCLIC_REQUESTS_PENDING 100201
#define QVL_ACYCLIC_RESPONSE_FAILED 100208
#define QVL_TTS_ERROR 100302
#define QVL_MONITORING_CANCELED_ON_ERROR 100303
#define QVL_MONITORING_ALREADY_ENABLED 100310
#define QVL_INVALID_ADAPTER_THREAD_INDEX 100500
#define QVL_INVALID_ARRAY_SIZE 100502
#define QVL_NULL_POINTER 100503
#define QVL_OUT_OF_RANGE 100520
#define QVL_USB_COMMUNICATION_ERROR 100907
#define QVL_ADAPTER_LOCKING_DISABLED 200100
#define QVL_ADAPTER_LOCKED 200101
#define QVL_ADAPTER_SELECTED 300000
#define QVL_ADAPTER_RELEASED 300001
#define QVL_ADAPTER_FIRMWARE_LOADING 300002
#define QVL_ADAPTER_FIRMWARE_READY 300003
#define QVL_ADAPTER_LOGGED_IN 300010
#define QVL_ADAPTER_LOGGED_OUT 300011
#define QVL_ADAPTER_DISCONNECTED_FROM_USB 300021
#define QVL_MONITORING_STOPPED 300049

/* Level of an event, derived from its code's range. */
#define QVL_LEVEL_CUSTOM 0
#define QVL_LEVEL_WARNING 1
#define QVL_LEVEL_ERROR 2
#define QVL_LEVEL_SYSTEM 3

/* ---- Adapters, telegrams and checksums ---------------------------------- */

/* Adapter types; QVL_SelectAdapter also takes QVL_ADAPTER_BY_HEX_ADDRESS. */
#define QVL_ADAPTER_BY_HEX_ADDRESS 0
#define QVL_ADAPTER_EZUSB 1
#define QVL_ADAPTER_CYUSB 2

/* Checksum algorithms of the adapter (QVL_SetAdapterChecksumControl,
 * DriverStatusRecord.checksumAlgorithm). */
#define QVL_CHECKSUM_ADDITIVE 1
#define QVL_CHECKSUM_CRC_16 4

/* Checksum found in a received telegram (TelegramRecord.checksumKind). */
#define QVL_CHECKSUM_KIND_NONE 0
#define QVL_CHECKSUM_KIND_SUM_8 2
#define QVL_CHECKSUM_KIND_SUM_16 3
#define QVL_CHECKSUM_KIND_CRC_16 4

/* Telegram types (TelegramRecord.type, AcyclicRequest.type). */
#define QVL_TELEGRAM_INVALID (-1)
#define QVL_TELEGRAM_FLOAT_TIMESTAMP 0
#define QVL_TELEGRAM_FLOAT 1
#define QVL_TELEGRAM_DOUBLE 2
#define QVL_TELEGRAM_LONG_STATUS 3
#define QVL_TELEGRAM_CONTROL 4
#define QVL_TELEGRAM_ACYCLIC_REQUEST 5
#define QVL_TELEGRAM_ACYCLIC_RESPONSE 6
#define QVL_TELEGRAM_BROADCAST 7

/* ---- Status words -------------------------------------------------------- */

/* ConnectionStatus. The adapter is ready when OPENED and FIRMWARE_READY are
 * both set, usable for acyclic work when it is also LOGGED_IN with no
 * TOKEN_REQUEST pending. */
#define QVL_CONNECTION_OPEN_FAILED 0x1
#define QVL_CONNECTION_ADAPTER_OPENED 0x2
#define QVL_CONNECTION_FIRMWARE_READY 0x4
#define QVL_CONNECTION_FIRMWARE_FAILED 0x8
#define QVL_CONNECTION_BUS_CONNECTED 0x10
#define QVL_CONNECTION_LOGGED_IN 0x20
#define QVL_CONNECTION_LOGOUT_ON_ERROR 0x40
#define QVL_CONNECTION_TOKEN_REQUEST 0x80
#define QVL_CONNECTION_COLDSTART_REQUEST 0x100
#define QVL_CONNECTION_TIMESTAMP_REQUEST 0x200
#define QVL_CONNECTION_STATUS_INPUT_REQUEST 0x400
#define QVL_CONNECTION_CHECKSUM_REQUEST 0x800
#define QVL_CONNECTION_LOGOUT_MODE_REQUEST 0x1000
#define QVL_CONNECTION_LOGOUT_THRESHOLD_REQUEST 0x2000

/* TestStatus: the status input and the custom cyclic telegrams A and B. */
#define QVL_TEST_STATUS_INPUT_START 0x1
#define QVL_TEST_STATUS_INPUT_ACTIVE 0x2
#define QVL_TEST_STATUS_INPUT_STOP 0x4
#define QVL_TEST_CYCLIC_A_PENDING 0x8
#define QVL_TEST_CYCLIC_A_ACTIVE 0x10
#define QVL_TEST_CYCLIC_B_PENDING 0x20
#define QVL_TEST_CYCLIC_B_ACTIVE 0x40

/* AcyclicCommunicationStatus. */
#define QVL_ACYCLIC_BROADCAST_REQUESTED 0x1
#define QVL_ACYCLIC_BROADCAST_TO_SEND 0x2
#define QVL_ACYCLIC_REQUEST_REQUESTED 0x4
#define QVL_ACYCLIC_REQUEST_TO_SEND 0x8
#define QVL_ACYCLIC_CUSTOM_REQUESTED 0x10
#define QVL_ACYCLIC_CUSTOM_TO_SEND 0x20
#define QVL_ACYCLIC_BROADCAST_WAIT_ECHO 0x40
#define QVL_ACYCLIC_REQUEST_WAIT_RESPONSE 0x80
#define QVL_ACYCLIC_WAIT_DELAYED_RESPONSE 0x100
#define QVL_ACYCLIC_BUSY 0x200

/* RecordingStatus. */
#define QVL_RECORDING_START_REQUESTED 0x1
#define QVL_RECORDING_WRITING_HEADER 0x2
#define QVL_RECORDING_MONITORING_ACTIVE 0x4
#define QVL_RECORDING_STOP_REQUESTED 0x8
#define QVL_RECORDING_CALLBACK 0x10

/* SoftwareDownloadStatus is no flag word: it is the running download job's
 * step mask (bit i-1 set once step i is done: 1, 3, 7, ...), 0 when idle. It
 * changes only between the job's steps, so once it reads 0 the job's last
 * step is over, and a start no longer meets that job (100402). A main-processor
 * download (DownloadType 3) whose image transfer or flash fails puts the
 * device's database and data back before it ends: meanwhile the word keeps the
 * steps done before the failure (255 or 511), and only the DownloadCallback
 * reports the restore's steps ("11/13", "12/13"). */

/* ---- Event reporting --------------------------------------------------- */

/* One reported event: passed to the EventCallback and written as a log line. */
typedef struct EventRecord {
  int32_t driverIndex;
  int32_t code;
  int32_t level;
  char time[13];   /* "hh:mm:ss.mmm" local time */
  char source[50]; /* reporter, at most 49 characters */
  char text[512];  /* event text, at most 511 characters */
  uint8_t fill;
} EventRecord;

/* Called on the reporting thread for every event of a slot that passes the
 * verbose filter, after the log line has been written and with no log lock
 * held, so it may call exports (not to unload or load slots: see the top of
 * this header). Its result is handed back to the reporter;
 * the library's own reporters ignore it.
 *
 * While it runs, the events its own thread raises (an export it calls that
 * refuses, QVL_AppendToLogFile, the release of an adapter it deselects) are
 * written to the log only and never delivered into it, neither then nor
 * later; the exports still return their codes. So a callback that calls an
 * export on every event it gets neither recurses nor loops. Events of other
 * threads reach it as ever, also while it runs on this one. */
typedef int32_t (*EventCallback)(intptr_t context, const EventRecord* record);

/* ---- Decoded bus telegram ---------------------------------------------- */

/* One decoded TLX telegram. `raw` holds the unescaped frame from its start
 * byte. Types 5 to 7 may carry up to 132 data bytes in `raw`; consumers that
 * copy data bytes into a 128-byte field copy at most 128 of them. The texts
 * behind `typeText` and `description` are owned by the library and stay
 * valid while it is loaded, so records may be copied freely. */
typedef struct TelegramRecord {
  double value;
  int64_t adapterTimestamp; /* -1 when none */
  const char* typeText;
  const char* description;
  uint8_t raw[144];
  float floatValue;
  int32_t node;
  int32_t controlByte;
  int32_t dataOffset;
  int32_t type;
  int32_t rawLength;
  int32_t dataCount;
  int32_t objectNo;
  int32_t subNo;
  int32_t delay; /* ms */
  uint32_t longStatus;
  int32_t status;
  uint32_t deviceTimestamp;
  int32_t checksumKind;
  uint16_t checksum;
  uint8_t valid;
  uint8_t isDelayedResponse;
  uint8_t hasAdapterTimestamp;
  uint8_t reserved[3];
} TelegramRecord;

/* Receives the telegrams of a slot's monitoring on its worker thread (or on
 * the thread that tears the slot down, for the last delivery). `count` may be
 * 0 (a period without telegrams, a last delivery without any); `records` is
 * then null. The library holds no lock of the slot's monitoring while it
 * calls, so the callback may call the slot's exports (QVL_StopMonitoring,
 * QVL_RecordingStatus, ...; not to unload or load slots) and may wait for
 * another thread that does. */
typedef void (*MonitoringCallback)(intptr_t context, int32_t driverIndex, int32_t count, const TelegramRecord* records);

/* ---- Adapter scan ------------------------------------------------------ */

/* One scanned adapter. For a CyUSB adapter `deviceIndex`, the last byte of
 * `deviceName`, is its number in the driver's enumeration; an EZ-USB adapter
 * holds its zero-terminated device name there instead. */
typedef struct AdapterDescriptor {
  int32_t usbNumber;
  int32_t hexAddress;
  int32_t adapterType;
  __extension__ union {
    char deviceName[13];
    __extension__ struct {
      char deviceNameHead[12];
      uint8_t deviceIndex;
    };
  };
  uint8_t reserved[3];
} AdapterDescriptor;

/* What QVL_ScanAdapter_VEE writes per adapter (not the descriptor's order). */
typedef struct VeeAdapterTriple {
  int32_t adapterType;
  int32_t usbNumber;
  int32_t hexAddress;
} VeeAdapterTriple;

/* ---- Acyclic requests and test telegrams -------------------------------- */

typedef struct AcyclicRequest {
  int32_t type;        /* 5 request, 7 broadcast */
  int32_t objectNo;    /* below 65536 */
  int32_t subNo;       /* below 256 */
  int32_t controlByte; /* 0xC0 read, 0xC1 write; the broadcast code for type 7 */
  int32_t dataCount;   /* 0 to 128 */
  uint8_t data[128];
} AcyclicRequest;

typedef struct AcyclicResult {
  int32_t result; /* EventCode of the finished request */
  int32_t objectNo;
  int32_t subNo;
  int32_t controlByte; /* 0x41 success, 1 delayed response announced */
  int32_t delay;       /* announced delay in ms */
  int32_t dataCount;
  uint8_t data[128];
} AcyclicResult;

/* A complete acyclic telegram, sent unchanged. */
typedef struct CustomAcyclicTelegram {
  int32_t dataCount; /* must be 136 */
  uint8_t telegram[136];
} CustomAcyclicTelegram;

/* A telegram the adapter sends cyclically on the bus. */
typedef struct CustomCyclicTelegram {
  int32_t slot;      /* 0 telegram A, any other value telegram B */
  int32_t mode;      /* 0 to 255; 0 switches the telegram off */
  int32_t dataCount; /* 1 to the adapter's maximum (60 CyUSB, 12 EZ-USB) */
  uint8_t data[60];
} CustomCyclicTelegram;

/* The acyclic callbacks run on the worker at the end of an operation, or on
 * the thread that tears the slot down, with no lock held. The operation still
 * counts as in progress while they run: a new request on the slot is refused
 * with 100201 and QVL_AcyclicResponse answers -1 until they have returned.
 * They must not unload or load slots. */
typedef void (*AcyclicCallback)(intptr_t context, int32_t driverIndex, const AcyclicResult* result);
typedef void (*AcyclicSequenceCallback)(intptr_t context, int32_t driverIndex, int32_t count,
                                        const AcyclicResult* results);

/* Called on the worker for each "Son" (on 1) and "Soff" (on 0) broadcast
 * while the adapter's status input is switched on; it may not unload or load
 * slots. */
typedef void (*StatusInputCallback)(intptr_t context, int32_t driverIndex, int32_t on);

/* ---- Software download -------------------------------------------------- */

/* Kinds of DownloadCallback reports. */
#define QVL_DOWNLOAD_STEP_LIST 0
#define QVL_DOWNLOAD_STEP_DONE 1
#define QVL_DOWNLOAD_BLOCK_STARTED 2
#define QVL_DOWNLOAD_BLOCK_PROGRESS 3
#define QVL_DOWNLOAD_SUCCEEDED 4
#define QVL_DOWNLOAD_FAILED 5

/* Progress of a download job; `text` belongs to the library and is valid
 * during the call only. A job's reports come one at a time, in the order the
 * job made them, the final report (kind 4 or 5) last and nothing after it,
 * however long a callback takes and whatever ends the job. The step list and
 * step 1 are reported on the thread of the export that creates the job, once
 * the job is installed, before the export returns. The later reports come on
 * the slot's worker; so does the final report, unless the slot is torn down
 * first or a start finds the job ended and not yet deleted. Such a start
 * deletes the job and delivers its final report on its own thread, making no
 * job meanwhile; once that report has returned, it tries again and takes the
 * slot as it then finds it: it returns 100402 while a job that the report
 * started still runs, meets such a job that has ended by then (status word 0)
 * as it met the first, and makes its own job once none is left. A report made
 * while the callback of an earlier one still runs on another thread waits for
 * it: while the export's thread is inside the callbacks of the step list and
 * step 1, the job's next reports wait and then come on the worker as ever,
 * or, when a teardown on the worker or an unload has ended the job meanwhile,
 * from the export's thread before it returns. A release of the adapter
 * (QVL_SelectAdapter) or QVL_DriverUnload that ends a job returns after its
 * final report has returned.
 *
 * Of one slot's jobs, the next one's reports begin only after the final
 * report of the job before has returned, unless that report's callback starts
 * the job itself: then the new job's step list and step 1 come inside that
 * callback, and its later reports on the worker, also while the callback
 * still runs. A target refused with 100401 makes no job: its one report
 * (kind 5) comes on the thread of the export before it returns and may run
 * beside any report of the slot's jobs; no start or release waits for it, so
 * another thread may start a job meanwhile, which may run whole on the
 * worker, but an unload does (below).
 *
 * No lock of the library is held while the callback runs: it may call any
 * slot's exports (a final report may start the next job), but must not unload
 * or load slots. A start on a client's thread waits until the reports of the
 * job before have all returned, also those that run on another thread (a
 * start inside a callback is refused with 100402 instead), as a release of
 * the adapter waits for the callbacks of the worker it stops, and
 * QVL_DriverUnload (QVL_DriverLoad too, which unloads first) for every report
 * that runs meanwhile: on the workers (step, block and progress reports, final
 * reports) and inside the exports of other threads (a new job's step list and
 * step 1, a final report that a start delivers, a refused start's 100401
 * report). So no callback may wait for a lock that a thread holds across a
 * start or a release of that slot, or across an unload. */
typedef void (*DownloadCallback)(intptr_t context, int32_t driverIndex, int32_t kind, const char* text);

/* ---- Driver slots ------------------------------------------------------ */

/* Snapshot of one slot; the status words are cut to their low 16 bits. */
typedef struct DriverStatusRecord {
  int32_t usbNumber;
  int32_t hexAddress;
  int32_t token;
  int32_t nextToken;
  int32_t checksumParameter;
  int32_t logoutThreshold;
  uint8_t timestampEnabled;
  uint8_t checksumCheck;
  uint8_t fill[2];
  int32_t checksumAlgorithm;
  int32_t adapterType;
  uint16_t connectionStatus;
  uint16_t testStatus;
  uint16_t acyclicCommunicationStatus;
  uint16_t recordingStatus;
  uint16_t softwareDownloadStatus;
  char firmwareVersion[8];
  uint8_t tail[2];
} DriverStatusRecord;

/* Every slot-bound export takes the slot index first; an index that is not
 * below the number of loaded slots gives QVL_INVALID_ADAPTER_THREAD_INDEX
 * (the status-word exports and QVL_AdapterLogoutThreshold give 0). Flag
 * arguments count with their low 8 bits only. */

/* Unloads all slots, then loads `count` (1 to 32) empty ones; returns 0, or
 * QVL_ADAPTER_LOCKING_DISABLED when the slots were loaded without locking.
 * From inside a callback of the library it returns
 * QVL_INVALID_ADAPTER_THREAD_INDEX and changes nothing. */
QVL_EXPORT EventCode QVL_DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder,
                                    EventCallback callback, intptr_t context);
/* QVL_DriverLoad without an event callback; returns its codes. */
QVL_EXPORT EventCode QVL_DriverLoad_VEE(int32_t count, int32_t logToFile, const char* firmwareFolder);
/* Stops every worker and frees all slots; returns nothing. Every worker has
 * ended before the first slot is freed, so the callbacks that run meanwhile
 * (on workers of other slots, or on this thread) may query any slot; the
 * slots are freed once the exports that other threads are running on them
 * have returned. Stream files that another program holds are waited for at
 * most 10 s per slot in all (so are they by a release of the adapter). The
 * slot's recording has ended before that wait, which holds no lock: its
 * monitoring and status exports, on other threads and in callbacks, answer
 * meanwhile at once, as for a slot without a recording (a start is refused
 * with QVL_ADAPTER_NOT_READY while the adapter is released). It waits for the
 * callbacks that run meanwhile, on the workers and inside the exports of other
 * threads (a download's reports, a refused start's 100401 report among them),
 * so none of them may wait for a lock that the unloading thread holds. Does
 * nothing when called from inside a callback of the library. */
QVL_EXPORT void QVL_DriverUnload(void);
/* Fills `record` with a snapshot of the slot; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_DriverStatus(int32_t index, DriverStatusRecord* record);
/* Sets the folder for later log and stream files (empty: the default); returns nothing. The folder, or
 * one above it, may be a symbolic link; a link in a stream file's own name is never followed. */
QVL_EXPORT void QVL_SetOutputPath(const char* path);
/* Switches detail events on or off in every loaded slot; returns the number of loaded slots. */
QVL_EXPORT int32_t QVL_EnableVerboseMode(int32_t flag);
/* Reports a client event to the slot, or to every slot for a bad index; returns nothing. */
QVL_EXPORT void QVL_AppendToLogFile(int32_t index, int32_t code, const char* source, const char* text);

/* ---- Adapter scan and selection ---------------------------------------- */

/* Scans for adapters of both types on the caller's thread; returns the number found. */
QVL_EXPORT int32_t QVL_ScanUSB(void);
/* Copies up to `count` descriptors of the last scan into `array`; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_ScanAdapter(int32_t count, AdapterDescriptor* array);
/* Writes one VeeAdapterTriple per adapter into `values` (`count` int32 values); returns 0 or an error code. */
QVL_EXPORT EventCode QVL_ScanAdapter_VEE(int32_t count, int32_t* values);
/* Binds a scanned adapter to the slot (`adapterAddress` -1 only releases it);
 * returns 0, QVL_ADAPTER_LOCKED or an error code. Selections of one slot take
 * turns: a client's thread waits for another selection of the slot to end.
 * From inside a callback (of any kind, on any thread) it never waits: it
 * returns QVL_INVALID_ADAPTER_THREAD_INDEX, unreported and changing nothing,
 * when another selection of the slot runs (also the one on this thread whose
 * release fired the callback), when the callback runs on the slot's own
 * worker, or when the slot's worker runs (switching its adapter means
 * joining that worker, which may itself be inside a callback that waits);
 * the slot's own refusals (100112, 100113) come first as ever. So a callback
 * selects only on a slot without adapter, or one whose worker has ended.
 * While QVL_DriverUnload or QVL_DriverLoad tears the slots down, every
 * selection returns QVL_INVALID_ADAPTER_THREAD_INDEX. */
QVL_EXPORT EventCode QVL_SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force);

/* ---- Status words and adapter queries ---------------------------------- */

/* Returns the slot's ConnectionStatus word (0 for a bad index). */
QVL_EXPORT int32_t QVL_ConnectionStatus(int32_t index);
/* Returns the slot's TestStatus word (0 for a bad index). */
QVL_EXPORT int32_t QVL_TestStatus(int32_t index);
/* Returns the slot's AcyclicCommunicationStatus word (0 for a bad index). */
QVL_EXPORT int32_t QVL_AcyclicCommunicationStatus(int32_t index);
/* Returns the slot's RecordingStatus word (0 for a bad index). */
QVL_EXPORT int32_t QVL_RecordingStatus(int32_t index);
/* Returns the slot's SoftwareDownloadStatus step mask (0 for a bad index). */
QVL_EXPORT int32_t QVL_SoftwareDownloadStatus(int32_t index);
/* Returns the logout threshold the adapter last reported (0 for a bad index). */
QVL_EXPORT int32_t QVL_AdapterLogoutThreshold(int32_t index);
/* Returns 1 when the adapter is ready, 2 when its firmware check failed, else 0. */
QVL_EXPORT int32_t QVL_IsAdapterReadyForUse(int32_t index);
/* Returns 1 when the ready adapter is connected to the bus, 0 when not, or an error code. */
QVL_EXPORT int32_t QVL_IsAdapterConnected(int32_t index);
/* Returns 1 when the ready adapter is logged in with no token change pending, 0 when not, or an error code. */
QVL_EXPORT int32_t QVL_IsAdapterLoggedIn(int32_t index);
/* Writes the library version into `buffer` (pre-filled with at least 7 characters); returns 0 or an error code. */
QVL_EXPORT EventCode QVL_QuorvelVersion(char* buffer);
/* Writes the adapter firmware version into `buffer` (pre-filled with at least 7 characters), "unknown" when
 * not ready; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_AdapterFirmwareVersion(int32_t index, char* buffer);
/* Writes the adapter's USB number, HEX address, token and next token (-1, -1, 31, 3 while unknown);
 * returns 0 or an error code. */
QVL_EXPORT EventCode QVL_AdapterSettings(int32_t index, int32_t* usbNumber, int32_t* hexAddress, int32_t* token,
                                         int32_t* nextToken);
/* Writes the text of `code` into `buffer` (pre-filled with at least 511 characters); returns 0 or an error code. */
QVL_EXPORT EventCode QVL_TlxEventText(int32_t code, char* buffer);

/* ---- Adapter settings (carried out by the slot's worker) --------------- */

/* Requests a new bus token and next token (0 to 31 each); returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetToken(int32_t index, int32_t token, int32_t nextToken);
/* Sets the acyclic retry count (0 to 10) of every loaded slot; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAcyclicParameter(int32_t maxAcyclicRetries);
/* Requests a cold start of the adapter; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_ForceColdstart(int32_t index);
/* Requests adapter time stamps on or off; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAdapterTimestamp(int32_t index, int32_t enable);
/* Switches the adapter's status input on (with its callback) or off; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAdapterStatusInput(int32_t index, int32_t enable, StatusInputCallback callback,
                                               intptr_t context);
/* Requests checksum checking, algorithm (QVL_CHECKSUM_ADDITIVE or QVL_CHECKSUM_CRC_16) and threshold
 * (5 to 50, -1 keeps the adapter's); returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAdapterChecksumControl(int32_t index, int32_t enable, int32_t type,
                                                   int32_t checksumThreshold);
/* Requests the adapter's logout on telegram errors on or off; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAdapterLogoutMode(int32_t index, int32_t enable);
/* Requests the adapter's logout threshold (100 to 10000); returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAdapterLogoutThreshold(int32_t index, int32_t logoutThreshold);

/* ---- Acyclic requests and test telegrams -------------------------------- */

/* Queues one acyclic request or broadcast; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SendAcyclicRequest(int32_t index, const AcyclicRequest* request, AcyclicCallback callback,
                                            intptr_t context);
/* QVL_SendAcyclicRequest from plain values and `arraySize` data bytes; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SendAcyclicRequest_VEE(int32_t index, int32_t type, int32_t objectNo, int32_t subNo,
                                                int32_t controlByte, int32_t arraySize, const uint8_t* data);
/* Queues `count` requests as one sequence; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SendAcyclicSequence(int32_t index, int32_t count, const AcyclicRequest* requests,
                                             int32_t wholeSequenceRetries, AcyclicSequenceCallback callback,
                                             intptr_t context);
/* Writes the current result's delay, control byte and data count; returns QVL_ACYCLIC_PENDING while an
 * operation runs, else the result's code. */
QVL_EXPORT EventCode QVL_AcyclicResponse(int32_t index, int32_t* delay, int32_t* controlByte, int32_t* dataCount);
/* Copies up to `arraySize` (1 to 128) bytes of the current result's data; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_AcyclicResponseData(int32_t index, int32_t arraySize, uint8_t* buffer);
/* Hands a custom cyclic telegram to the adapter; returns 0 or an error code. */
QVL_EXPORT EventCode TEST_SendCustomCyclicTelegram(int32_t index, const CustomCyclicTelegram* customCyclicTelegram);
/* TEST_SendCustomCyclicTelegram from plain values and `arraySize` (1 to 60) data bytes; returns 0 or an
 * error code. */
QVL_EXPORT EventCode TEST_SendCustomCyclicTelegram_VEE(int32_t index, int32_t slot, int32_t mode, int32_t arraySize,
                                                       const uint8_t* data);
/* Queues a complete acyclic telegram, sent unchanged; returns 0 or an error code. */
QVL_EXPORT EventCode TEST_SendCustomAcyclicTelegram(int32_t index, const CustomAcyclicTelegram* customAcyclicTelegram,
                                                    AcyclicCallback callback, intptr_t context);
/* TEST_SendCustomAcyclicTelegram from `arraySize` (136) telegram bytes; returns 0 or an error code. */
QVL_EXPORT EventCode TEST_SendCustomAcyclicTelegram_VEE(int32_t index, int32_t arraySize, const uint8_t* data);

/* ---- Monitoring and recording -------------------------------------------- */

/* Starts monitoring to the callback and, with `record` set, to a stream file whose path (owned by the
 * library) is stored in `*path`; returns 0 or an error code. A stream file appears under its name only
 * complete, and neither this call nor the worker waits for another program that reads it: each batch goes in
 * once the programs reading the file at that moment let go. A process that ends at any moment leaves the
 * file readable with every batch written before. The file is named after the start's second; when that name is
 * taken, this call waits for the next second, twice at most, while the slot's other exports answer meanwhile.
 * A file that cannot be made or written any more (a full disk, a folder that takes no journal, something at a
 * journal's name that is no regular file of the process's user, no /proc mounted) ends the recording, reported
 * once with 100302 and the reason; what was committed stays and monitoring goes on to the callback. One that
 * cannot be made at the start leaves `*path` null, and without a callback the call returns 100303 and starts
 * nothing. */
QVL_EXPORT EventCode QVL_StartMonitoring(int32_t index, char** path, int32_t record, MonitoringCallback callback,
                                         intptr_t context);
/* Starts recording to a stream file and copies its path into `buffer` of `size` bytes; returns 0 or an
 * error code. */
QVL_EXPORT EventCode QVL_StartMonitoring_VEE(int32_t index, int32_t size, char* buffer);
/* Asks a running monitoring to stop; returns 0 for a valid index. It does not wait for a program that
 * holds the stream file: the file is finished once that program lets go, or given up (200302) 10 s after
 * this stop, whatever later recordings of the slot do. */
QVL_EXPORT EventCode QVL_StopMonitoring(int32_t index);
/* Sets delivery to the monitoring callback: mode 1 by count, else by period in ms (`value` 100 to 10000);
 * returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetMonitoringCallbackMode(int32_t index, int32_t mode, int32_t value);

/* ---- Download configuration -------------------------------------------- */

/* Reads the download configuration from `path` from now on; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetDownloadConfigFile(const char* path);
/* Returns 1 when the configuration has the section (exact case), else 0. */
QVL_EXPORT int32_t INI_SectionAvailable(const char* section);
/* Returns the buffer size INI_DownloadSections needs (0 without download sections). */
QVL_EXPORT int32_t INI_DownloadSectionsInfo(void);
/* Writes the download section names, each zero-terminated, plus a final zero; returns 0 or an error code. */
QVL_EXPORT EventCode INI_DownloadSections(int32_t size, char* buffer);
/* Reads the section's target list; returns the buffer size INI_TargetSections needs, 0 for none, or an
 * error code. */
QVL_EXPORT int32_t INI_TargetSectionsInfo(const char* section);
/* Writes the target list read last, each zero-terminated, plus a final zero; returns 0 or an error code. */
QVL_EXPORT EventCode INI_TargetSections(int32_t size, char* buffer);
/* Reads a text parameter; returns its length, or an error code (100000 and above). */
QVL_EXPORT int32_t INI_ParameterStringInfo(const char* section, const char* key);
/* Overwrites the characters already in `buffer` with the text parameter read last (no terminator);
 * returns 0. */
QVL_EXPORT EventCode INI_ParameterString(char* buffer);
/* Returns an integer parameter, -1 when missing. */
QVL_EXPORT int32_t INI_ParameterUInt(const char* section, const char* key);

/* ---- Software download -------------------------------------------------- */

/* The three starts create the job on the caller's thread and return once its step list and step 1 have
 * been reported; while a job runs they return 100402. A start that finds the job before ended and not yet
 * deleted delivers that job's final report on its own thread first; on a client's thread it waits for
 * that job's reports that run on another thread (see DownloadCallback), so no callback may wait for a
 * lock that a thread holds across a start of its slot. An unload waits for the reports of every slot,
 * also a refused start's (100401) on a client's thread, so no report may wait for a lock that a thread
 * holds across QVL_DriverUnload either. */

/* Starts the download of `file` to the configured `target`; returns 0 or an error code. The target's
 * DownloadType picks the job: 0 a database BIN file, 1 a language group of one ("DBL " targets always),
 * 3 the device's main firmware from a HEX file (the device's data and database saved and restored around
 * the flash, the backup also written to files), 4 a module's firmware from a HEX file through its
 * bootloader; both firmware jobs end as up to date when the device already runs the file's build.
 * Any other type gives 100400. A "DBL x" target without a section "DB x" gives 100401 once its one
 * report (kind 5) has returned. */
QVL_EXPORT EventCode QVL_InitialiseDownload(int32_t index, const char* target, const char* file,
                                            DownloadCallback callback, intptr_t context);
/* QVL_InitialiseDownload without a callback; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_InitialiseDownload_VEE(int32_t index, const char* target, const char* file);
/* Starts writing `arraySize` bytes of `data` to the device's data flash at `startAddress`; returns 0 or an
 * error code. */
QVL_EXPORT EventCode QVL_InitialiseCustomDownload(int32_t index, int32_t startAddress, int32_t arraySize,
                                                  const uint8_t* data, DownloadCallback callback, intptr_t context);
/* QVL_InitialiseCustomDownload without a callback; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_InitialiseCustomDownload_VEE(int32_t index, int32_t startAddress, int32_t arraySize,
                                                      const uint8_t* data);
/* Starts reading `arraySize` bytes (at most 16 MiB) of the device's data flash from `startAddress`; returns 0
 * or an error code. Every byte's address must lie below 0x80000000 (also the padding of a download). */
QVL_EXPORT EventCode QVL_InitialiseCustomUpload(int32_t index, int32_t startAddress, int32_t arraySize,
                                                DownloadCallback callback, intptr_t context);
/* QVL_InitialiseCustomUpload without a callback; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_InitialiseCustomUpload_VEE(int32_t index, int32_t startAddress, int32_t arraySize);
/* Copies up to `arraySize` bytes of the last completed upload into `data`; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_UploadedData(int32_t index, int32_t arraySize, uint8_t* data);
/* Returns the percentage (0 to 100) of the running block transfer, 0 without one. */
QVL_EXPORT int32_t QVL_DownloadProgress(int32_t index);
/* Sets the address and data pointer objects of the data-flash jobs; returns 0 or an error code. */
QVL_EXPORT EventCode QVL_SetAddressAndDataPointer(int32_t index, int32_t objectNoAddressPointer,
                                                  int32_t objectNoDataPointer, int32_t subNoAddressPointer,
                                                  int32_t subNoDataPointer);

/* ---- Conversion and checksum exports (CONV_, VRFY_) -------------------- */
/* BEGIN conversion exports */
/* These need no driver slot, keep no state and report nothing. Values are
 * little-endian. Readers take a pointer to enough bytes (null gives 0);
 * writers check a null array (100503) before the array size and write only
 * the value's bytes. */

/* int8 of byte 0. */
QVL_EXPORT int8_t CONV_ByteArrayToInt8(const uint8_t* bytes);
/* int16 of bytes 0-1. */
QVL_EXPORT int16_t CONV_ByteArrayToInt16(const uint8_t* bytes);
/* uint16 of bytes 0-1. */
QVL_EXPORT uint16_t CONV_ByteArrayToUInt16(const uint8_t* bytes);
/* int32 of bytes 0-3. */
QVL_EXPORT int32_t CONV_ByteArrayToInt32(const uint8_t* bytes);
/* uint32 of bytes 0-3. */
QVL_EXPORT uint32_t CONV_ByteArrayToUInt32(const uint8_t* bytes);
/* uint32 of bytes 0-3, zero-extended to 64 bits. */
QVL_EXPORT uint64_t CONV_VEE_ByteArrayToUInt32(const uint8_t* bytes);
/* int64 of bytes 0-7. */
QVL_EXPORT int64_t CONV_ByteArrayToInt64(const uint8_t* bytes);
/* uint64 of bytes 0-7. */
QVL_EXPORT uint64_t CONV_ByteArrayToUInt64(const uint8_t* bytes);
/* IEEE 754 single of bytes 0-3. */
QVL_EXPORT float CONV_ByteArrayToReal32(const uint8_t* bytes);
/* IEEE 754 double of bytes 0-7. */
QVL_EXPORT double CONV_ByteArrayToReal64(const uint8_t* bytes);

/* Low byte of value into 1 byte; 100503 null array, 100502 size below 1. */
QVL_EXPORT EventCode CONV_Int8ToByteArray(int32_t value, int32_t arraySize, uint8_t* byteArray);
/* Low 16 bits into 2 bytes; 100503 null array, 100520 size below 2. */
QVL_EXPORT EventCode CONV_Int16ToByteArray(int32_t value, int32_t arraySize, uint8_t* byteArray);
/* Low 16 bits into 2 bytes; 100503 null array, 100520 size below 2. */
QVL_EXPORT EventCode CONV_UInt16ToByteArray(uint32_t value, int32_t arraySize, uint8_t* byteArray);
/* 4 bytes; 100503 null array, 100520 size below 4. */
QVL_EXPORT EventCode CONV_Int32ToByteArray(int32_t value, int32_t arraySize, uint8_t* byteArray);
/* 4 bytes; 100503 null array, 100520 size below 4. */
QVL_EXPORT EventCode CONV_UInt32ToByteArray(uint32_t value, int32_t arraySize, uint8_t* byteArray);
/* The float's bit pattern into 4 bytes; 100503 null array, 100520 size below 4. */
QVL_EXPORT EventCode CONV_Real32ToByteArray(float value, int32_t arraySize, uint8_t* byteArray);
/* 64-bit value in halves into 4 bytes; 100520 high half not 0, then 100503 null array, 100520 size below 4. */
QVL_EXPORT EventCode CONV_VEE_UInt32ToByteArray(uint32_t valueLow, uint32_t valueHigh, int32_t arraySize,
                                                uint8_t* byteArray);
/* 8 bytes; 100503 null array, 100520 size below 8. */
QVL_EXPORT EventCode CONV_Int64ToByteArray(int64_t value, int32_t arraySize, uint8_t* byteArray);
/* 8 bytes; 100503 null array, 100520 size below 8. */
QVL_EXPORT EventCode CONV_UInt64ToByteArray(uint64_t value, int32_t arraySize, uint8_t* byteArray);
/* The double's bit pattern into 8 bytes; 100503 null array, 100520 size below 8. */
QVL_EXPORT EventCode CONV_Real64ToByteArray(double value, int32_t arraySize, uint8_t* byteArray);

/* Copies min(arraySize, length of the text the buffer holds) bytes over the text, no zero added;
 * 100503 null text, 100502 size below 1, 100503 null byte array. */
QVL_EXPORT EventCode CONV_ByteArrayToString(int32_t arraySize, const uint8_t* byteArray, char* text);
/* Copies min(arraySize, text length) characters without the zero; 100503 null array, 100502 size below 1,
 * 100503 null text. */
QVL_EXPORT EventCode CONV_StringToByteArray(const char* text, int32_t arraySize, uint8_t* byteArray);
/* Decodes a frame stored without start and end bytes; the stamp is set unless both halves are 0xFFFFFFFF;
 * a negative length counts as 0; 100503 null record (or null bytes with a length); else 0. */
QVL_EXPORT EventCode CONV_ByteArrayToTelegram(TelegramRecord* record, uint32_t stampLow, uint32_t stampHigh,
                                              int32_t length, const uint8_t* bytes);

/* Sum of the bytes modulo 256 (a negative length or null bytes count as none). */
QVL_EXPORT uint8_t VRFY_Additive_8(int32_t length, const uint8_t* bytes);
/* Sum of the bytes modulo 65536 (a negative length or null bytes count as none). */
QVL_EXPORT uint16_t VRFY_Additive_16(int32_t length, const uint8_t* bytes);
/* CRC-16/XMODEM, or with mode 1 the MODBUS pass followed by the XMODEM pass (0xFFFF for no bytes). */
QVL_EXPORT uint32_t VRFY_CRC_CCITT16(int32_t length, const uint8_t* bytes, int32_t mode);
/* END conversion exports */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks ------------------------------------------------------ */
#ifdef __cplusplus
#include <cstddef>
#define QVL_STATIC_ASSERT static_assert
#else
#include <stddef.h>
#define QVL_STATIC_ASSERT _Static_assert
#endif

QVL_STATIC_ASSERT(sizeof(EventRecord) == 588, "EventRecord size");
QVL_STATIC_ASSERT(offsetof(EventRecord, driverIndex) == 0, "EventRecord.driverIndex");
QVL_STATIC_ASSERT(offsetof(EventRecord, code) == 4, "EventRecord.code");
QVL_STATIC_ASSERT(offsetof(EventRecord, level) == 8, "EventRecord.level");
QVL_STATIC_ASSERT(offsetof(EventRecord, time) == 12, "EventRecord.time");
QVL_STATIC_ASSERT(offsetof(EventRecord, source) == 25, "EventRecord.source");
QVL_STATIC_ASSERT(offsetof(EventRecord, text) == 75, "EventRecord.text");
QVL_STATIC_ASSERT(offsetof(EventRecord, fill) == 587, "EventRecord.fill");

/* 64-bit layout: the two text pointers are 8 bytes wide, which moves every
 * later field by 8 bytes. */
QVL_STATIC_ASSERT(offsetof(TelegramRecord, value) == 0, "TelegramRecord.value");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, adapterTimestamp) == 8, "TelegramRecord.adapterTimestamp");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, typeText) == 16, "TelegramRecord.typeText");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, description) == 24, "TelegramRecord.description");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, raw) == 32, "TelegramRecord.raw");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, floatValue) == 176, "TelegramRecord.floatValue");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, node) == 180, "TelegramRecord.node");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, controlByte) == 184, "TelegramRecord.controlByte");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, dataOffset) == 188, "TelegramRecord.dataOffset");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, type) == 192, "TelegramRecord.type");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, rawLength) == 196, "TelegramRecord.rawLength");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, dataCount) == 200, "TelegramRecord.dataCount");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, objectNo) == 204, "TelegramRecord.objectNo");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, subNo) == 208, "TelegramRecord.subNo");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, delay) == 212, "TelegramRecord.delay");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, longStatus) == 216, "TelegramRecord.longStatus");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, status) == 220, "TelegramRecord.status");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, deviceTimestamp) == 224, "TelegramRecord.deviceTimestamp");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, checksumKind) == 228, "TelegramRecord.checksumKind");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, checksum) == 232, "TelegramRecord.checksum");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, valid) == 234, "TelegramRecord.valid");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, isDelayedResponse) == 235, "TelegramRecord.isDelayedResponse");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, hasAdapterTimestamp) == 236, "TelegramRecord.hasAdapterTimestamp");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, reserved) == 237, "TelegramRecord.reserved");
QVL_STATIC_ASSERT(sizeof(TelegramRecord) == 240, "TelegramRecord size");

QVL_STATIC_ASSERT(sizeof(AdapterDescriptor) == 28, "AdapterDescriptor size");
QVL_STATIC_ASSERT(offsetof(AdapterDescriptor, usbNumber) == 0, "AdapterDescriptor.usbNumber");
QVL_STATIC_ASSERT(offsetof(AdapterDescriptor, hexAddress) == 4, "AdapterDescriptor.hexAddress");
QVL_STATIC_ASSERT(offsetof(AdapterDescriptor, adapterType) == 8, "AdapterDescriptor.adapterType");
QVL_STATIC_ASSERT(offsetof(AdapterDescriptor, deviceName) == 12, "AdapterDescriptor.deviceName");
QVL_STATIC_ASSERT(offsetof(AdapterDescriptor, deviceIndex) == 24, "AdapterDescriptor.deviceIndex");
QVL_STATIC_ASSERT(offsetof(AdapterDescriptor, reserved) == 25, "AdapterDescriptor.reserved");

QVL_STATIC_ASSERT(sizeof(VeeAdapterTriple) == 12, "VeeAdapterTriple size");
QVL_STATIC_ASSERT(offsetof(VeeAdapterTriple, adapterType) == 0, "VeeAdapterTriple.adapterType");
QVL_STATIC_ASSERT(offsetof(VeeAdapterTriple, usbNumber) == 4, "VeeAdapterTriple.usbNumber");
QVL_STATIC_ASSERT(offsetof(VeeAdapterTriple, hexAddress) == 8, "VeeAdapterTriple.hexAddress");

QVL_STATIC_ASSERT(sizeof(AcyclicRequest) == 148, "AcyclicRequest size");
QVL_STATIC_ASSERT(offsetof(AcyclicRequest, type) == 0, "AcyclicRequest.type");
QVL_STATIC_ASSERT(offsetof(AcyclicRequest, objectNo) == 4, "AcyclicRequest.objectNo");
QVL_STATIC_ASSERT(offsetof(AcyclicRequest, subNo) == 8, "AcyclicRequest.subNo");
QVL_STATIC_ASSERT(offsetof(AcyclicRequest, controlByte) == 12, "AcyclicRequest.controlByte");
QVL_STATIC_ASSERT(offsetof(AcyclicRequest, dataCount) == 16, "AcyclicRequest.dataCount");
QVL_STATIC_ASSERT(offsetof(AcyclicRequest, data) == 20, "AcyclicRequest.data");

QVL_STATIC_ASSERT(sizeof(AcyclicResult) == 152, "AcyclicResult size");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, result) == 0, "AcyclicResult.result");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, objectNo) == 4, "AcyclicResult.objectNo");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, subNo) == 8, "AcyclicResult.subNo");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, controlByte) == 12, "AcyclicResult.controlByte");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, delay) == 16, "AcyclicResult.delay");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, dataCount) == 20, "AcyclicResult.dataCount");
QVL_STATIC_ASSERT(offsetof(AcyclicResult, data) == 24, "AcyclicResult.data");

QVL_STATIC_ASSERT(sizeof(CustomAcyclicTelegram) == 140, "CustomAcyclicTelegram size");
QVL_STATIC_ASSERT(offsetof(CustomAcyclicTelegram, dataCount) == 0, "CustomAcyclicTelegram.dataCount");
QVL_STATIC_ASSERT(offsetof(CustomAcyclicTelegram, telegram) == 4, "CustomAcyclicTelegram.telegram");

QVL_STATIC_ASSERT(sizeof(CustomCyclicTelegram) == 72, "CustomCyclicTelegram size");
QVL_STATIC_ASSERT(offsetof(CustomCyclicTelegram, slot) == 0, "CustomCyclicTelegram.slot");
QVL_STATIC_ASSERT(offsetof(CustomCyclicTelegram, mode) == 4, "CustomCyclicTelegram.mode");
QVL_STATIC_ASSERT(offsetof(CustomCyclicTelegram, dataCount) == 8, "CustomCyclicTelegram.dataCount");
QVL_STATIC_ASSERT(offsetof(CustomCyclicTelegram, data) == 12, "CustomCyclicTelegram.data");

QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, usbNumber) == 0, "DriverStatusRecord.usbNumber");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, hexAddress) == 4, "DriverStatusRecord.hexAddress");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, token) == 8, "DriverStatusRecord.token");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, nextToken) == 12, "DriverStatusRecord.nextToken");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, checksumParameter) == 16, "DriverStatusRecord.checksumParameter");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, logoutThreshold) == 20, "DriverStatusRecord.logoutThreshold");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, timestampEnabled) == 24, "DriverStatusRecord.timestampEnabled");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, checksumCheck) == 25, "DriverStatusRecord.checksumCheck");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, checksumAlgorithm) == 28, "DriverStatusRecord.checksumAlgorithm");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, adapterType) == 32, "DriverStatusRecord.adapterType");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, connectionStatus) == 36, "DriverStatusRecord.connectionStatus");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, testStatus) == 38, "DriverStatusRecord.testStatus");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, acyclicCommunicationStatus) == 40,
                  "DriverStatusRecord.acyclicCommunicationStatus");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, recordingStatus) == 42, "DriverStatusRecord.recordingStatus");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, softwareDownloadStatus) == 44,
                  "DriverStatusRecord.softwareDownloadStatus");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, firmwareVersion) == 46, "DriverStatusRecord.firmwareVersion");
QVL_STATIC_ASSERT(sizeof(DriverStatusRecord) == 56, "DriverStatusRecord size");

#endif /* QUORVEL_H */
