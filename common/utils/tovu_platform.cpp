#include "tovu_platform.h"

namespace velmo {
namespace tovu {

namespace {

bool endsWithSeparator(const NativeString& s) {
  if (s.empty()) return false;
  const auto last = s.back();
  return last == '/' || last == '\\';
}

// Start of the last component of `path` (0 when it has no separator).
size_t lastComponentStart(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (isPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

NativeString joinPath(const NativeString& a, const NativeString& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (endsWithSeparator(a)) return a + b;
  NativeString joined = a;
  joined.push_back(static_cast<typename NativeString::value_type>(pathSeparator()));
  joined += b;
  return joined;
}

std::string getFileDirectory(const std::string& path) {
  const size_t start = lastComponentStart(path);
  // A leading dot marks a hidden name, not an extension.
  if (path.find('.', start + 1) == std::string::npos || start >= path.size()) return path;
  if (start == 0) return path;  // a bare file name: no folder to take
  // A file in the root keeps the root's separator.
  return start == 1 ? path.substr(0, 1) : path.substr(0, start - 1);
}

std::string getDefaultLogDir() {
  const NativeString base = localStateBaseDir();
  if (base.empty()) return "";
  const NativeString velmoDir = joinPath(base, utf8ToWide("Velmo"));
  if (!createDirectory(velmoDir)) return "";

  // The executable's name without its folders and without its extension.
  std::string exe = wideToUtf8(executablePath());
  exe = exe.substr(lastComponentStart(exe));
  const size_t dot = exe.rfind('.');
  if (dot != std::string::npos && dot > 0) exe.resize(dot);
  if (exe.empty()) return "";

  const NativeString dir = joinPath(velmoDir, utf8ToWide(exe));
  if (!createDirectory(dir)) return "";
  return wideToUtf8(dir);
}

}  // namespace tovu
}  // namespace velmo
