#include <windows.h>
#include <io.h>
#include <shlobj.h>
#include <share.h>

#include <cstdio>

#include "tovu_platform.h"

namespace velmo {
namespace tovu {

namespace {

std::wstring toWide(UINT codePage, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string fromWide(UINT codePage, const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

bool isDirectoryW(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isSeparatorW(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

char pathSeparator() { return '\\'; }
bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

NativeString localStateBaseDir() {
  wchar_t path[MAX_PATH] = {0};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return NativeString();
  return path;
}

NativeString executablePath() {
  wchar_t path[MAX_PATH] = {0};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A full buffer means the name was cut.
  if (n == 0 || n >= MAX_PATH) return NativeString();
  return std::wstring(path, n);
}

bool createDirectory(const NativeString& dir) {
  if (dir.empty()) return false;
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return isDirectoryW(dir);
}

bool createDirectories(const NativeString& dir) {
  size_t end = dir.size();
  while (end > 0 && isSeparatorW(dir[end - 1])) --end;
  if (end == 0) return false;
  const std::wstring path = dir.substr(0, end);
  if (isDirectoryW(path)) return true;
  // Parents first, from the nearest existing one down. A drive ("C:") or a
  // share (\\server\share) ends the climb because it exists; when it
  // does not, creating the folder itself fails below.
  const size_t sep = path.find_last_of(L"\\/");
  if (sep != std::wstring::npos && sep > 0) createDirectories(path.substr(0, sep));
  return createDirectory(path);
}

std::string utf8ToAnsi(const std::string& text) { return fromWide(CP_ACP, toWide(CP_UTF8, text)); }
NativeString utf8ToWide(const std::string& text) { return toWide(CP_UTF8, text); }
std::string wideToUtf8(const NativeString& text) { return fromWide(CP_UTF8, text); }
std::string wideToAnsi(const NativeString& text) { return fromWide(CP_ACP, text); }
NativeString ansiToWide(const std::string& text) { return toWide(CP_ACP, text); }
std::string ansiToUtf8(const std::string& text) { return fromWide(CP_UTF8, toWide(CP_ACP, text)); }

}  // namespace tovu
}  // namespace velmo

namespace velmo {
namespace tovu {

namespace {
// Set by DllMain when the library is detached because the process ends.
volatile LONG g_process_ending = 0;
}  // namespace

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
  const std::wstring wpath = utf8ToWide(path);
  const std::wstring wmode = utf8ToWide(mode);
  if (wpath.empty()) return nullptr;
  return ::_wfsopen(wpath.c_str(), wmode.c_str(), _SH_DENYNO);
}

bool renameFileUtf8(const std::string& from, const std::string& to) {
  return ::MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool fileExistsUtf8(const std::string& path) {
  return ::GetFileAttributesW(utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectoryUtf8(const std::string& path) { return !path.empty() && isDirectoryW(utf8ToWide(path)); }

void writeStdout(const char* data, size_t size) {
  const int fd = ::_fileno(stdout);
  if (fd < 0) return;
  // What the stream still holds goes first, so lines keep their order.
  std::fflush(stdout);
  // A program without a console has no handle behind standard output.
  const HANDLE out = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (out == INVALID_HANDLE_VALUE || out == nullptr || out == reinterpret_cast<HANDLE>(-2)) return;
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(out, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// Taken once, by the logger's load-time set-up, which says why.
void pinLibrary() {
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinLibrary), &self);
}

bool processIsEnding() { return ::InterlockedCompareExchange(&g_process_ending, 0, 0) != 0; }

}  // namespace tovu
}  // namespace velmo

// The C runtime runs the library's static destructors after this returns, so
// they can tell a process exit (reserved non-null) from an unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    ::InterlockedExchange(&velmo::tovu::g_process_ending, 1);
  }
  return TRUE;
}
