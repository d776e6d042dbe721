/* Every record of the public header with every field, for comparing the
 * layouts a C and a C++ compiler derive from it. SIZE(record) and
 * FIELD(record, field) are supplied by the includer. */
#ifndef QUORVEL_TESTS_LAYOUT_ENTRIES_H
#define QUORVEL_TESTS_LAYOUT_ENTRIES_H

// clang-format off
#define QVL_LAYOUT_ENTRIES(SIZE, FIELD)                                                              \
  SIZE(EventRecord) FIELD(EventRecord, driverIndex) FIELD(EventRecord, code) FIELD(EventRecord, level) \
  FIELD(EventRecord, time) FIELD(EventRecord, source) FIELD(EventRecord, text) FIELD(EventRecord, fill) \
                                                                                                       \
  SIZE(TelegramRecord) FIELD(TelegramRecord, value) FIELD(TelegramRecord, adapterTimestamp)           \
  FIELD(TelegramRecord, typeText) FIELD(TelegramRecord, description) FIELD(TelegramRecord, raw)       \
  FIELD(TelegramRecord, floatValue) FIELD(TelegramRecord, node) FIELD(TelegramRecord, controlByte)    \
  FIELD(TelegramRecord, dataOffset) FIELD(TelegramRecord, type) FIELD(TelegramRecord, rawLength)      \
  FIELD(TelegramRecord, dataCount) FIELD(TelegramRecord, objectNo) FIELD(TelegramRecord, subNo)       \
  FIELD(TelegramRecord, delay) FIELD(TelegramRecord, longStatus) FIELD(TelegramRecord, status)        \
  FIELD(TelegramRecord, deviceTimestamp) FIELD(TelegramRecord, checksumKind)                          \
  FIELD(TelegramRecord, checksum) FIELD(TelegramRecord, valid) FIELD(TelegramRecord, isDelayedResponse) \
  FIELD(TelegramRecord, hasAdapterTimestamp) FIELD(TelegramRecord, reserved)                          \
                                                                                                       \
  SIZE(AdapterDescriptor) FIELD(AdapterDescriptor, usbNumber) FIELD(AdapterDescriptor, hexAddress)    \
  FIELD(AdapterDescriptor, adapterType) FIELD(AdapterDescriptor, deviceName)                          \
  FIELD(AdapterDescriptor, deviceIndex) FIELD(AdapterDescriptor, reserved)                            \
                                                                                                       \
  SIZE(VeeAdapterTriple) FIELD(VeeAdapterTriple, adapterType) FIELD(VeeAdapterTriple, usbNumber)      \
  FIELD(VeeAdapterTriple, hexAddress)                                                                  \
                                                                                                       \
  SIZE(AcyclicRequest) FIELD(AcyclicRequest, type) FIELD(AcyclicRequest, objectNo)                    \
  FIELD(AcyclicRequest, subNo) FIELD(AcyclicRequest, controlByte) FIELD(AcyclicRequest, dataCount)    \
  FIELD(AcyclicRequest, data)                                                                          \
                                                                                                       \
  SIZE(AcyclicResult) FIELD(AcyclicResult, result) FIELD(AcyclicResult, objectNo)                     \
  FIELD(AcyclicResult, subNo) FIELD(AcyclicResult, controlByte) FIELD(AcyclicResult, delay)           \
  FIELD(AcyclicResult, dataCount) FIELD(AcyclicResult, data)                                          \
                                                                                                       \
  SIZE(CustomAcyclicTelegram) FIELD(CustomAcyclicTelegram, dataCount)                                 \
  FIELD(CustomAcyclicTelegram, telegram)                                                               \
                                                                                                       \
  SIZE(CustomCyclicTelegram) FIELD(CustomCyclicTelegram, slot) FIELD(CustomCyclicTelegram, mode)      \
  FIELD(CustomCyclicTelegram, dataCount) FIELD(CustomCyclicTelegram, data)                            \
                                                                                                       \
  SIZE(DriverStatusRecord) FIELD(DriverStatusRecord, usbNumber) FIELD(DriverStatusRecord, hexAddress) \
  FIELD(DriverStatusRecord, token) FIELD(DriverStatusRecord, nextToken)                               \
  FIELD(DriverStatusRecord, checksumParameter) FIELD(DriverStatusRecord, logoutThreshold)             \
  FIELD(DriverStatusRecord, timestampEnabled) FIELD(DriverStatusRecord, checksumCheck)                \
  FIELD(DriverStatusRecord, fill) FIELD(DriverStatusRecord, checksumAlgorithm)                        \
  FIELD(DriverStatusRecord, adapterType) FIELD(DriverStatusRecord, connectionStatus)                  \
  FIELD(DriverStatusRecord, testStatus) FIELD(DriverStatusRecord, acyclicCommunicationStatus)         \
  FIELD(DriverStatusRecord, recordingStatus) FIELD(DriverStatusRecord, softwareDownloadStatus)        \
  FIELD(DriverStatusRecord, firmwareVersion) FIELD(DriverStatusRecord, tail)
// clang-format on

#endif
