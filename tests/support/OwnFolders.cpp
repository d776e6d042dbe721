// Gives every test process its own shared folder ("PUBLIC") and its own
// application data folder ("APPDATA") before the library settles its paths
// while it loads, so that tests never touch the user's real folders nor each
// other's: CTest runs the tests of all programs as parallel processes, and
// two of them selecting the same simulated adapter would meet in one lock
// file. Forked children share their parent's folders; only the process that
// made them removes them.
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

void RemoveOwnFolders() {
  if (getpid() != g_owner || g_folder[0] == '\0') return;
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

// Runs before every ordinary static initialiser of the program.
__attribute__((constructor(101))) void UseOwnFolders() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  if (pattern.size() + 16 >= sizeof g_folder || !mkdtemp(pattern.data())) return;
  std::strcpy(g_folder, pattern.c_str());
  g_owner = getpid();
  const std::string shared = pattern + "/public";
  const std::string appData = pattern + "/appdata";
  std::filesystem::create_directory(shared);
  std::filesystem::create_directory(appData);
  setenv("PUBLIC", shared.c_str(), 1);
  setenv("APPDATA", appData.c_str(), 1);
  unsetenv("ALLUSERSPROFILE");
  atexit(RemoveOwnFolders);
}

}  // namespace
