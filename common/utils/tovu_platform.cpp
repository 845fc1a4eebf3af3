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

std::string programName(const std::string& exePath) {
  std::string name = exePath.substr(lastComponentStart(exePath));
#if defined(_WIN32)
  // Only the ".exe" goes: the dots before it are part of the name, and
  // cutting at them would give App.Host and App.Worker one folder.
  static const char kExe[] = ".exe";
  const size_t n = sizeof(kExe) - 1;
  if (name.size() > n) {
    bool isExe = true;
    for (size_t i = 0; i < n; ++i) {
      char c = name[name.size() - n + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      isExe = isExe && c == kExe[i];
    }
    if (isExe) name.resize(name.size() - n);
  }
#endif
  return name;
}

std::string getDefaultLogDir() {
  const NativeString base = localStateBaseDir();
  if (base.empty()) return "";
  const NativeString velmoDir = joinPath(base, utf8ToWide("Velmo"));
  if (!createDirectory(velmoDir)) return "";

  const std::string name = programName(wideToUtf8(executablePath()));
  if (name.empty()) return "";

  const NativeString dir = joinPath(velmoDir, utf8ToWide(name));
  if (!createDirectory(dir)) return "";
  return wideToUtf8(dir);
}

}  // namespace tovu
}  // namespace velmo
