/*
 * Finds the user's settings folder and reads and writes small named files there with POSIX calls.
 * Failure shows only in the return value. configWrite fills a temporary file beside the target and
 * renames it into place, so configRead meets either the old record or the new one, never a
 * half-written mix.
 */
#include "platform/media/config.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// snprintf returns the length it needed, so a result of capacity or more means the path was cut
// and is refused.
bool joinPath(char* out, size_t capacity, const char* a, const char* b) {
  int n = snprintf(out, capacity, "%s/%s", a, b);
  return n > 0 && (size_t)n < capacity;
}

// mkdir -p with mode 0700 for the parts it creates.
bool makeFolders(const char* dir) {
  char path[4096];
  size_t n = strlen(dir);
  if (n == 0 || n >= sizeof path) return false;
  memcpy(path, dir, n + 1);
  // Starts at 1 so that a leading slash is not cut to an empty path. "/a/b" makes "/a", then
  // "/a/b" at the terminator.
  for (size_t i = 1; i <= n; i++) {
    if (path[i] != '/' && path[i] != 0) continue;
    char c = path[i];
    path[i] = 0;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    path[i] = c;
  }
  // EEXIST is also what mkdir gives for a plain file, so the end result is checked to be a folder.
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool configDirectory(char* out, size_t capacity) {
  // The game reads no environment variable, so the home folder comes from the password
  // database alone.
  const char* home = nullptr;
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found) home = found->pw_dir;
  if (!home || home[0] != '/') return false;
  int n = snprintf(out, capacity, "%s/.config/haulbeck", home);
  return n > 0 && (size_t)n < capacity;
}

int configRead(const char* dir, const char* name, void* out, int capacity) {
  char path[4096];
  if (!joinPath(path, sizeof path, dir, name)) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int total = 0;
  while (total < capacity) {
    ssize_t r = read(fd, (char*)out + total, (size_t)(capacity - total));
    if (r < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; the bytes read so far are returned.
    if (r <= 0) break;
    total += (int)r;
  }
  close(fd);
  return total;
}

bool configWrite(const char* dir, const char* name, const void* bytes, int n) {
  if (!makeFolders(dir)) return false;
  char path[4096], temp[4096];
  if (!joinPath(path, sizeof path, dir, name)) return false;
  // The process id keeps two running games off each other's temporary file, and the shared folder
  // keeps the rename within one file system.
  if (snprintf(temp, sizeof temp, "%s.%d.tmp", path, (int)getpid()) >= (int)sizeof temp) return false;
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int done = 0;
  while (done < n) {
    ssize_t w = write(fd, (const char*)bytes + done, (size_t)(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += (int)w;
  }
  // The data is flushed before the rename, so the final name does not come to point at contents
  // that never reached the disk.
  bool ok = done == n && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp, path) == 0;
  if (!ok) unlink(temp);
  return ok;
}
