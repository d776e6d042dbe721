// The download configuration exports: QVL_SetDownloadConfigFile and the INI_
// family over the process-wide DownloadConfig.
//
// They need no driver slot and report nothing: results are returned only. A
// null text or buffer gives 100503 (INI_SectionAvailable and
// INI_ParameterUInt, which return values, give it as their value).
#include "device_link/download/DownloadConfig.h"
#include "quorvel.h"

using quorvel::GlobalDownloadConfig;

extern "C" {

QVL_EXPORT EventCode QVL_SetDownloadConfigFile(const char* path) {
  if (!path) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().SetIniFile(path);
}

QVL_EXPORT int32_t INI_SectionAvailable(const char* section) {
  if (!section) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().SectionExists(section) ? 1 : 0;
}

QVL_EXPORT int32_t INI_DownloadSectionsInfo(void) { return GlobalDownloadConfig().DownloadSectionsLength(); }

QVL_EXPORT EventCode INI_DownloadSections(int32_t size, char* buffer) {
  if (!buffer) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().CopyDownloadSections(size, buffer);
}

QVL_EXPORT int32_t INI_TargetSectionsInfo(const char* section) {
  if (!section) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().ReadTargetList(section);
}

QVL_EXPORT EventCode INI_TargetSections(int32_t size, char* buffer) {
  if (!buffer) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().CopyTargetList(size, buffer);
}

QVL_EXPORT int32_t INI_ParameterStringInfo(const char* section, const char* key) {
  if (!section || !key) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().ReadString(section, key);
}

QVL_EXPORT EventCode INI_ParameterString(char* buffer) {
  if (!buffer) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().CopyLastString(buffer);
}

QVL_EXPORT int32_t INI_ParameterUInt(const char* section, const char* key) {
  if (!section || !key) return QVL_NULL_POINTER;
  return GlobalDownloadConfig().ReadInt(section, key);
}

}  // extern "C"
