// The few operating-system services the logger needs: the per-user state
// folder, the executable's name, folder creation and text conversions.
// Windows answers through the shell and the code-page functions; POSIX uses
// $XDG_STATE_HOME (or ~/.local/state), /proc/self/exe and identity
// conversions.
#pragma once

#include <cstdio>
#include <string>

namespace velmo {
namespace tovu {

// The text type of native paths: UTF-16 on Windows, bytes elsewhere.
#if defined(_WIN32)
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// The separator appended between path parts ("\" on Windows, "/" elsewhere).
char pathSeparator();
// True for a character that separates path components on this platform.
bool isPathSeparator(char c);

// The per-user base folder under which the "Velmo" folder is made, or empty
// when the system cannot name one.
NativeString localStateBaseDir();
// Full path of the running executable, or empty.
NativeString executablePath();
// Creates one folder; an existing folder counts as success.
bool createDirectory(const NativeString& dir);
// Creates a folder with any missing parents; an existing folder counts as
// success.
bool createDirectories(const NativeString& dir);

// Code-page conversions; an empty input gives an empty output. The ANSI code
// page is the system's current one; on POSIX every text is already UTF-8.
std::string utf8ToAnsi(const std::string& text);
NativeString utf8ToWide(const std::string& text);
std::string wideToUtf8(const NativeString& text);
std::string wideToAnsi(const NativeString& text);
NativeString ansiToWide(const std::string& text);
std::string ansiToUtf8(const std::string& text);

// b when a is empty; a when b is empty; a + b when a already ends in a
// separator; else a, the platform's separator and b.
NativeString joinPath(const NativeString& a, const NativeString& b);

// The folder a caller meant: a path whose last component has a "." after its
// first character is taken as a file path and cut at its last separator;
// anything else is a folder and comes back unchanged. Only the last
// component counts, so folders such as ~/.local or C:\Users\a.b\logs stay.
std::string getFileDirectory(const std::string& path);

// The name of the program at `exePath`, as its log folder is named: the
// whole file name on POSIX, where programs have no extension (App.Host stays
// App.Host), and on Windows the file name without a final ".exe" in any case
// (App.Host.exe gives App.Host).
std::string programName(const std::string& exePath);

// <local state folder>/Velmo/<programName>, created as needed, as UTF-8; ""
// when any step fails.
std::string getDefaultLogDir();

}  // namespace tovu
}  // namespace velmo

namespace velmo {
namespace tovu {

// Opens a file for writing ("ab" appends, "wb" truncates) from a UTF-8 path;
// on Windows through the wide-character functions, so that a path outside
// the ANSI code page still opens. Null on failure.
std::FILE* openFileUtf8(const std::string& path, const char* mode);
// Renames (replacing the target) and removes files named in UTF-8.
bool renameFileUtf8(const std::string& from, const std::string& to);
bool fileExistsUtf8(const std::string& path);
bool isDirectoryUtf8(const std::string& path);

// Writes bytes to the process's standard output exactly as given. On Windows
// the C runtime's standard output is in text mode and would turn the "\n" of
// a "\r\n" line end into "\r\n" again; the bytes go to the stream's system
// handle instead (after whatever the stream holds), so the host's stream and
// its mode stay as they are. Write errors are ignored.
void writeStdout(const char* data, size_t size);

// On Windows, keeps the library loaded until the process ends: a thread of
// the library could not be stopped at unload, where ending a thread needs
// the loader lock that the unloading thread holds. Does nothing elsewhere.
void pinLibrary();
// True while a Windows process is ending: the library's other threads have
// already been stopped by the system and must not be waited for.
bool processIsEnding();

}  // namespace tovu
}  // namespace velmo
