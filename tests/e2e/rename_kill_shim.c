// Preloaded (LD_PRELOAD) into the updater by the end-to-end kill tests: counts every rename
// and hard link of the process (the moves of an apply are both) and kills it with SIGKILL just
// before the one numbered by KELVARO_KILL_AT_RENAME (counting from 1). With KELVARO_RENAME_COUNT
// naming a file, the count so far is written there at every rename, so a test learns how many
// renames a run makes. With KELVARO_PAUSE_AT_RENAME numbering a rename and KELVARO_PAUSE_FILE
// naming a file, the process instead creates that file just before the rename and waits while it is
// there, so a test can act while the process is held between two of its moves;
// KELVARO_PAUSE_AT_MOVE_OF naming a file does the same once, at the first rename or link
// whose two paths both end in that name (a move of apply, not the write of a temporary file);
// KELVARO_PAUSE_AT_RENAME_TO_END naming an ending, once, at the first rename or link whose
// destination ends so (".zst": the first chunk stored by a download);
// KELVARO_PAUSE_AFTER_FOLDER_LOCK, once, right after the process took the install folder's
// lock (an exclusive flock of a file ".kelva-update/lock").
// KELVARO_PAUSE_AT_UNLINK_OF naming a file pauses the same way once, at the first unlink or
// removal of a folder whose path ends in that name, so a test can stop a removal there.
// KELVARO_SWAP_IN_AT_MKDIR_OF naming a folder by its absolute path (links resolved) and
// KELVARO_SWAP_IN_FROM naming another folder of the same parent: once, right after the
// process made the first folder (mkdirat), the second is renamed over it, as the owner of
// the parent could do before the process opens what it made.
// Nothing else changes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static atomic_int renames;
static atomic_int paused_at_name;
static atomic_int paused_at_end;
static atomic_int paused_after_lock;
static atomic_int paused_at_unlink;
static atomic_int swapped_in;

static const char* last_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

// Creates the pause file and waits while it is there.
static void pause_here(const char* pause_file) {
  const int fd = open(pause_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  const struct timespec tick = {0, 10 * 1000 * 1000};
  while (access(pause_file, F_OK) == 0) nanosleep(&tick, NULL);
}

static void before_rename_of(const char* from, const char* to) {
  const int n = atomic_fetch_add(&renames, 1) + 1;
  const char* kill_at = getenv("KELVARO_KILL_AT_RENAME");
  if (kill_at != NULL && atoi(kill_at) == n) raise(SIGKILL);
  const char* pause_at = getenv("KELVARO_PAUSE_AT_RENAME");
  const char* pause_file = getenv("KELVARO_PAUSE_FILE");
  if (pause_at != NULL && pause_file != NULL && atoi(pause_at) == n) pause_here(pause_file);
  const char* pause_name = getenv("KELVARO_PAUSE_AT_MOVE_OF");
  if (pause_name != NULL && pause_file != NULL && strcmp(last_name(from), pause_name) == 0 &&
      strcmp(last_name(to), pause_name) == 0 && atomic_exchange(&paused_at_name, 1) == 0) {
    pause_here(pause_file);
  }
  const char* pause_end = getenv("KELVARO_PAUSE_AT_RENAME_TO_END");
  if (pause_end != NULL && pause_file != NULL && strlen(to) >= strlen(pause_end) &&
      strcmp(to + strlen(to) - strlen(pause_end), pause_end) == 0 &&
      atomic_exchange(&paused_at_end, 1) == 0) {
    pause_here(pause_file);
  }
  const char* count_file = getenv("KELVARO_RENAME_COUNT");
  if (count_file != NULL) {
    const int fd = open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[32];
      const int length = snprintf(text, sizeof text, "%d\n", n);
      if (length > 0) (void)!write(fd, text, (size_t)length);
      close(fd);
    }
  }
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "rename");
  before_rename_of(from, to);
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "renameat");
  before_rename_of(from, to);
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "renameat2");
  before_rename_of(from, to);
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "link");
  before_rename_of(from, to);
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "linkat");
  before_rename_of(from, to);
  return real(from_dir, from, to_dir, to, flags);
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "flock");
  const int result = real(fd, operation);
  const char* pause_file = getenv("KELVARO_PAUSE_FILE");
  if (result == 0 && (operation & LOCK_EX) != 0 && pause_file != NULL &&
      getenv("KELVARO_PAUSE_AFTER_FOLDER_LOCK") != NULL) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    const char* ending = "/.kelva-update/lock";
    if (length > 0) {
      path[length] = '\0';
      if ((size_t)length >= strlen(ending) && strcmp(path + length - strlen(ending), ending) == 0 &&
          atomic_exchange(&paused_after_lock, 1) == 0) {
        pause_here(pause_file);
      }
    }
  }
  return result;
}

static void before_unlink_of(const char* path) {
  const char* pause_name = getenv("KELVARO_PAUSE_AT_UNLINK_OF");
  const char* pause_file = getenv("KELVARO_PAUSE_FILE");
  if (pause_name != NULL && pause_file != NULL && strcmp(last_name(path), pause_name) == 0 &&
      atomic_exchange(&paused_at_unlink, 1) == 0) {
    pause_here(pause_file);
  }
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "unlink");
  before_unlink_of(path);
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static int (*real)(int, const char*, int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "unlinkat");
  before_unlink_of(path);
  return real(dir, path, flags);
}

int rmdir(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "rmdir");
  before_unlink_of(path);
  return real(path);
}

// The path of the entry `name` of the folder `dir` (AT_FDCWD or a descriptor) in `out`.
static int path_at(int dir, const char* name, char* out, size_t size) {
  if (name[0] == '/' || dir == AT_FDCWD) return snprintf(out, size, "%s", name) < (int)size;
  char link[64], folder[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t length = readlink(link, folder, sizeof folder - 1);
  if (length <= 0) return 0;
  folder[length] = '\0';
  return snprintf(out, size, "%s/%s", folder, name) < (int)size;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  static int (*real)(int, const char*, mode_t);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "mkdirat");
  const int result = real(dir, path, mode);
  const char* swap_at = getenv("KELVARO_SWAP_IN_AT_MKDIR_OF");
  const char* swap_from = getenv("KELVARO_SWAP_IN_FROM");
  char made[4096];
  if (result == 0 && swap_at != NULL && swap_from != NULL &&
      path_at(dir, path, made, sizeof made) && strcmp(made, swap_at) == 0 &&
      atomic_exchange(&swapped_in, 1) == 0) {
    static int (*real_rename)(const char*, const char*);
    if (real_rename == NULL) *(void**)&real_rename = dlsym(RTLD_NEXT, "rename");
    if (real_rename(swap_from, swap_at) != 0) raise(SIGKILL);  // the test learns it did not
  }
  return result;
}
