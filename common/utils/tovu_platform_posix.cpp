/*
 * POSIX side of the platform header: paths are bytes taken as UTF-8, so every text conversion
 * returns its input unchanged and the file calls go straight to the C library, stat, mkdir and
 * readlink. getDefaultLogDir reaches this code through localStateBaseDir, which creates its base
 * folder, and then through createDirectory and executablePath.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tovu_platform.h"

namespace velmo {
namespace tovu {

namespace {

bool isDirectory(const std::string& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

char pathSeparator() { return '/'; }
bool isPathSeparator(char c) { return c == '/'; }

NativeString localStateBaseDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative value is invalid and must be ignored.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = joinPath(home, ".local/state");
  }
  // The base is created here, so an account that has no ~/.local/state yet still gets a log
  // folder; if creation fails, the result is empty.
  return createDirectories(base) ? base : std::string();
}

NativeString executablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink writes no terminating NUL and truncates silently, so a result that fills the whole
  // 4096-byte buffer may be cut and is refused like an error.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
}

bool createDirectory(const NativeString& dir) {
  if (dir.empty()) return false;
  if (::mkdir(dir.c_str(), 0755) == 0) return true;
  // An existing entry counts only when it is a folder; a plain file with that name fails.
  return errno == EEXIST && isDirectory(dir);
}

bool createDirectories(const NativeString& dir) {
  if (dir.empty()) return false;
  // Each prefix that ends before a '/' is created in turn, and then the full path. The count
  // starts at 1 so that a leading '/' never yields the empty prefix: "/a/b" creates "/a", then
  // "/a/b".
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (!createDirectory(dir.substr(0, pos))) return false;
  }
  return true;
}

std::string utf8ToAnsi(const std::string& text) { return text; }
NativeString utf8ToWide(const std::string& text) { return text; }
std::string wideToUtf8(const NativeString& text) { return text; }
std::string wideToAnsi(const NativeString& text) { return text; }
NativeString ansiToWide(const std::string& text) { return text; }
std::string ansiToUtf8(const std::string& text) { return text; }

}  // namespace tovu
}  // namespace velmo

namespace velmo {
namespace tovu {

std::FILE* openFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool renameFileUtf8(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool fileExistsUtf8(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectoryUtf8(const std::string& path) { return isDirectory(path); }

void writeStdout(const char* data, size_t size) { std::fwrite(data, 1, size, stdout); }

// A thread can end while dlclose runs the static destructors, so the logger
// stops its flush thread there and the library unloads.
void pinLibrary() {}
bool processIsEnding() { return false; }

}  // namespace tovu
}  // namespace velmo
