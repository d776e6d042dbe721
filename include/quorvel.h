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

typedef int32_t EventCode;

#define QVL_OK 0
#define QVL_ACYCLIC_PENDING (-1)
#define QVL_INVALID_ADAPTER_THREAD_INDEX 100500
#define QVL_INVALID_ARRAY_SIZE 100502
#define QVL_NULL_POINTER 100503
#define QVL_OUT_OF_RANGE 100520
#define QVL_ADAPTER_LOCKING_DISABLED 200100

/* Level of an event, derived from its code's range. */
#define QVL_LEVEL_CUSTOM 0
#define QVL_LEVEL_WARNING 1
#define QVL_LEVEL_ERROR 2
#define QVL_LEVEL_SYSTEM 3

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
 * verbose filter. The library ignores the result of its own reports and hands
 * it back to QVL_AppendToLogFile's caller path unchanged. */
typedef int32_t (*EventCallback)(intptr_t context, const EventRecord* record);

/* ---- Decoded bus telegram ---------------------------------------------- */

/* One decoded TLX telegram. `raw` holds the unescaped frame from its start
 * byte. Types 5 to 7 may carry up to 132 data bytes in `raw`; consumers that
 * copy data bytes into a 128-byte field copy at most 128 of them. The texts
 * behind `typeText` and `description` are owned by the library and stay
 * valid while it is loaded, so records may be copied freely. */
typedef struct TelegramRecord {
  double value;
  int64_t adapterTimestamp;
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
  int32_t delay;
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

/* ---- Driver slots ------------------------------------------------------ */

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

QVL_EXPORT EventCode QVL_DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder,
                                    EventCallback callback, intptr_t context);
QVL_EXPORT EventCode QVL_DriverLoad_VEE(int32_t count, int32_t logToFile, const char* firmwareFolder);
QVL_EXPORT void QVL_DriverUnload(void);
QVL_EXPORT EventCode QVL_DriverStatus(int32_t driverIndex, DriverStatusRecord* record);
QVL_EXPORT void QVL_SetOutputPath(const char* path);
QVL_EXPORT int32_t QVL_EnableVerboseMode(int32_t enable);
QVL_EXPORT void QVL_AppendToLogFile(int32_t driverIndex, int32_t code, const char* source, const char* text);

/* ---- Conversion and checksum exports (CONV_, VRFY_) -------------------- */
/* BEGIN conversion exports */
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
QVL_STATIC_ASSERT(offsetof(EventRecord, time) == 12, "EventRecord.time");
QVL_STATIC_ASSERT(offsetof(EventRecord, source) == 25, "EventRecord.source");
QVL_STATIC_ASSERT(offsetof(EventRecord, text) == 75, "EventRecord.text");

/* 64-bit layout: the two text pointers are 8 bytes wide. */
QVL_STATIC_ASSERT(offsetof(TelegramRecord, typeText) == 16, "TelegramRecord.typeText");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, description) == 24, "TelegramRecord.description");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, raw) == 32, "TelegramRecord.raw");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, floatValue) == 176, "TelegramRecord.floatValue");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, checksumKind) == 228, "TelegramRecord.checksumKind");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, checksum) == 232, "TelegramRecord.checksum");
QVL_STATIC_ASSERT(offsetof(TelegramRecord, hasAdapterTimestamp) == 236, "TelegramRecord.hasAdapterTimestamp");
QVL_STATIC_ASSERT(sizeof(TelegramRecord) == 240, "TelegramRecord size");

QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, timestampEnabled) == 24, "DriverStatusRecord.timestampEnabled");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, checksumAlgorithm) == 28, "DriverStatusRecord.checksumAlgorithm");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, connectionStatus) == 36, "DriverStatusRecord.connectionStatus");
QVL_STATIC_ASSERT(offsetof(DriverStatusRecord, firmwareVersion) == 46, "DriverStatusRecord.firmwareVersion");
QVL_STATIC_ASSERT(sizeof(DriverStatusRecord) == 56, "DriverStatusRecord size");

#endif /* QUORVEL_H */
