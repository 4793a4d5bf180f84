// Every test program runs with a home and per-user folders of its own: what
// the code under test keeps in the user's data, settings, cache and state
// folders (texture caches, preferences, queue state) goes to a scratch
// folder made before the first test and removed after the last, never to
// the folders of the user who runs the tests. Programs the tests start
// inherit the same folders. A test that wants other folders still sets the
// variables itself.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateHome {
 public:
  PrivateHome() : fOwner(getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dravo_home_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      // Without a folder of its own the program must not fall back on the
      // user's: everything that would go there fails instead.
      setenv("HOME", "/nonexistent", 1);
      for (const char* name : kFolders) setenv(name, "/nonexistent", 1);
      return;
    }
    char real[PATH_MAX];
    fPath = realpath(pattern.c_str(), real) != nullptr ? real : pattern;
    setenv("HOME", fPath.c_str(), 1);
    for (const char* name : kFolders) {
      const std::string folder = fPath + "/" + name;
      mkdir(folder.c_str(), 0700);
      setenv(name, folder.c_str(), 1);
    }
  }
  ~PrivateHome() {
    // A forked child that ends through exit() must not take the parent's
    // folders with it.
    if (fPath.empty() || getpid() != fOwner) return;
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  static constexpr const char* kFolders[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                             "XDG_RUNTIME_DIR"};
  pid_t fOwner;
  std::string fPath;
};

// Made during static initialisation, before any test or test-registration
// code of the program asks where the user's folders are.
const PrivateHome kPrivateHome;

}  // namespace
