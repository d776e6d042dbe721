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
