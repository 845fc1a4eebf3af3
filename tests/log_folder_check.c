/* Built under a name with dots (tovu.log.folder.check, with ".exe" on
 * Windows), loads the shared library and checks that its default log goes
 * into a folder named after the whole program name:
 * <local state folder>/Velmo/tovu.log.folder.check/velmo-tovu.log.
 * On Windows it also checks that the library stays loaded, and logging,
 * after FreeLibrary has given back the program's reference to it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#include <process.h>
#include <shlobj.h>
#include <windows.h>
#define CHECK_GETPID _getpid
#else
#include <dlfcn.h>
#include <unistd.h>
#define CHECK_GETPID getpid
#endif

#define PROGRAM_NAME "tovu.log.folder.check"

typedef void (*write_log_fn)(int level, const char* fmt, ...);

/* Opens <state>/Velmo/<leaf> for reading; null when it cannot. */
static FILE* open_in_state_folder(const char* leaf) {
#if defined(_WIN32)
  wchar_t path[MAX_PATH + 128];
  wchar_t wleaf[128];
  if (FAILED(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path))) return NULL;
  if (MultiByteToWideChar(CP_UTF8, 0, leaf, -1, wleaf, 128) == 0) return NULL;
  wcscat(path, L"\\Velmo\\");
  wcscat(path, wleaf);
  return _wfopen(path, L"rb");
#else
  char path[4096];
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    snprintf(path, sizeof(path), "%s/Velmo/%s", state, leaf);
  } else {
    const char* home = getenv("HOME");
    if (!home) return NULL;
    snprintf(path, sizeof(path), "%s/.local/state/Velmo/%s", home, leaf);
  }
  return fopen(path, "rb");
#endif
}

static int file_holds(const char* leaf, const char* text) {
  static char content[1 << 20];
  size_t n;
  FILE* f = open_in_state_folder(leaf);
  if (!f) return 0;
  n = fread(content, 1, sizeof(content) - 1, f);
  fclose(f);
  content[n] = '\0';
  return strstr(content, text) != NULL;
}

int main(int argc, char** argv) {
  char marker[96];
  write_log_fn write_log;
#if defined(_WIN32)
  /* Found beside the program. */
  HMODULE lib = LoadLibraryW(L"velmo_tovu.dll");
  (void)argc;
  (void)argv;
  write_log = lib ? (write_log_fn)(void (*)(void))GetProcAddress(lib, "WriteTovuLog") : NULL;
#else
  void* lib = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
  write_log = lib ? (write_log_fn)dlsym(lib, "WriteTovuLog") : NULL;
#endif
  if (!write_log) {
    fprintf(stderr, "cannot load the library\n");
    return 1;
  }

  snprintf(marker, sizeof(marker), "folder-check-%ld-%ld", (long)CHECK_GETPID(), (long)time(NULL));
  write_log(2, "%s", marker);
  if (!file_holds(PROGRAM_NAME "/velmo-tovu.log", marker)) {
    fprintf(stderr, "the line is not in Velmo/" PROGRAM_NAME "/velmo-tovu.log\n");
    return 1;
  }
  if (file_holds("velmo-tovu.log", marker)) {
    fprintf(stderr, "the line went to the shared Velmo/velmo-tovu.log\n");
    return 1;
  }

#if defined(_WIN32)
  if (!FreeLibrary(lib) || GetModuleHandleW(L"velmo_tovu.dll") != lib) {
    fprintf(stderr, "the library did not stay loaded after FreeLibrary\n");
    return 1;
  }
  strcat(marker, "-after-free");
  write_log(2, "%s", marker);
  if (!file_holds(PROGRAM_NAME "/velmo-tovu.log", marker)) {
    fprintf(stderr, "the library stopped logging after FreeLibrary\n");
    return 1;
  }
#endif
  printf("logged into Velmo/" PROGRAM_NAME "\n");
  return 0;
}
