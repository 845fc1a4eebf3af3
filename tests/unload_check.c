/* Loads the shared library, uses it, unloads it, and checks that the
 * library left no thread behind and really left the process. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "velmo_tovu.h"

/* One entry per thread; "." and ".." are skipped, and the answer is -1 if the directory cannot be
   opened. */
static int count_threads(void) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  struct dirent* e;
  if (!dir) return -1;
  while ((e = readdir(dir)) != NULL) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

/* 1 if any line of /proc/self/maps contains name, 0 if none does, -1 if the file cannot be opened. */
static int is_mapped(const char* name) {
  char line[4096];
  int found = 0;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return -1;
  while (fgets(line, sizeof(line), maps)) {
    if (strstr(line, name)) found = 1;
  }
  fclose(maps);
  return found;
}

int main(int argc, char** argv) {
  typedef void* (*create_fn)(void*);
  typedef void (*destroy_fn)(void*);
  typedef int (*call_fn)(void*, ApiParam*);
  const int before = count_threads();
  void* lib;
  void* engine;
  ApiParam param;
  int code;

  if (argc < 2) return 2;
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  engine = ((create_fn)dlsym(lib, "CreateTovuApiEngine"))(NULL);
  memset(&param, 0, sizeof(param));
  param.api_name = "NoSuchInterface_call";
  /* An unknown interface name must answer TOVU_ERR_NOT_SUPPORTED; the code is checked only after
     the engine is destroyed. */
  code = ((call_fn)dlsym(lib, "CallTovuApi"))(engine, &param);
  ((destroy_fn)dlsym(lib, "DestroyTovuApiEngine"))(engine);
  if (code != TOVU_ERR_NOT_SUPPORTED) {
    fprintf(stderr, "unexpected code %d\n", code);
    return 1;
  }
  /* The library must have started a thread by now, else the equal count after dlclose would prove
     nothing. */
  if (count_threads() <= before) {
    fprintf(stderr, "the log flusher thread did not start\n");
    return 1;
  }
  if (dlclose(lib) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    return 1;
  }
  /* Equal to the count before dlopen only if every library thread ended before dlclose returned. */
  if (count_threads() != before) {
    fprintf(stderr, "threads left behind after unload\n");
    return 1;
  }
  /* Fails on -1 too, when the maps file cannot be read. */
  if (is_mapped("libvelmo_tovu") != 0) {
    fprintf(stderr, "the library is still mapped after dlclose\n");
    return 1;
  }
  printf("unloaded cleanly\n");
  return 0;
}
