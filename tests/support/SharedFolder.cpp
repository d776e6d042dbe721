// Gives every adapters test process its own shared folder ("PUBLIC") before
// the library settles its lock file path while it loads, so that tests never
// touch the PC's real adapter lock file nor each other's, also when CTest runs
// them in parallel. Forked children share their parent's folder; only the
// process that made it removes it.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Plain data only: this runs before the program's other static objects are
// constructed, and they must not construct these again.
char g_folder[PATH_MAX];
pid_t g_owner = 0;

void RemoveSharedFolder() {
  if (getpid() != g_owner || g_folder[0] == '\0') return;
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// Runs before every ordinary static initialiser of the program.
__attribute__((constructor(101))) void UseOwnSharedFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-adapters-XXXXXX").string();
  if (pattern.size() >= sizeof g_folder || !mkdtemp(pattern.data())) return;
  std::strcpy(g_folder, pattern.c_str());
  g_owner = getpid();
  setenv("PUBLIC", g_folder, 1);
  unsetenv("ALLUSERSPROFILE");
  atexit(RemoveSharedFolder);
}

}  // namespace
