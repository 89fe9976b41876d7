/* Preloaded into a program under test (LD_PRELOAD): from the n-th hidden temporary output file the
 * program opens for writing on (SHAPETEST_LIMIT_FROM_OUTPUT = n, counted from 1), no file may grow
 * beyond SHAPETEST_LIMIT_BYTES bytes (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write past the
 * limit fails the way it fails on a full disk). A program writes each output under a hidden
 * temporary name (".~...") in the same order on every run, so n picks one output: every output
 * before it is written whole, that one is cut short.
 *
 * A file-size limit set before the run would cut the first output larger than the limit instead,
 * so it cannot reach a small output written after a large one. */

#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

static int outputsSeen = 0;
static char lastOutput[4096];

static int isHiddenTemporary(const char* path)
{
  const char* slash = strrchr(path, '/');
  const char* name = slash != NULL ? slash + 1 : path;
  return name[0] == '.' && name[1] == '~';
}

static void opened(const char* path, int writing)
{
  if (path == NULL || !writing || !isHiddenTemporary(path) || strcmp(path, lastOutput) == 0)
    return;
  strncpy(lastOutput, path, sizeof lastOutput - 1);
  ++outputsSeen;
  const char* from = getenv("SHAPETEST_LIMIT_FROM_OUTPUT");
  const char* bytes = getenv("SHAPETEST_LIMIT_BYTES");
  if (from == NULL || bytes == NULL || atoi(from) != outputsSeen)
    return;
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = strtoull(bytes, NULL, 10);
  setrlimit(RLIMIT_FSIZE, &limit);
}

static int modeWrites(const char* mode)
{
  return mode != NULL && (strchr(mode, 'w') != NULL || strchr(mode, 'a') != NULL || strchr(mode, '+') != NULL);
}

static int flagsWrite(int flags)
{
  return (flags & O_ACCMODE) != O_RDONLY;
}

typedef FILE* (*FopenFunction)(const char*, const char*);
typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenatFunction)(int, const char*, int, ...);
typedef int (*CreatFunction)(const char*, mode_t);

/* The function of that name that the preloaded one stands in front of. */
#define NEXT(type, name)                                                                           \
  static type next = NULL;                                                                         \
  if (next == NULL)                                                                                \
  next = (type)dlsym(RTLD_NEXT, name)

FILE* fopen(const char* path, const char* mode)
{
  NEXT(FopenFunction, "fopen");
  opened(path, modeWrites(mode));
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
  NEXT(FopenFunction, "fopen64");
  opened(path, modeWrites(mode));
  return next(path, mode);
}

static mode_t modeArgument(int flags, va_list arguments)
{
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...)
{
  NEXT(OpenFunction, "open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  opened(path, flagsWrite(flags));
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
  NEXT(OpenFunction, "open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  opened(path, flagsWrite(flags));
  return next(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
  NEXT(OpenatFunction, "openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  opened(path, flagsWrite(flags));
  return next(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
  NEXT(OpenatFunction, "openat64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  opened(path, flagsWrite(flags));
  return next(directory, path, flags, mode);
}

int creat(const char* path, mode_t mode)
{
  NEXT(CreatFunction, "creat");
  opened(path, 1);
  return next(path, mode);
}

int creat64(const char* path, mode_t mode)
{
  NEXT(CreatFunction, "creat64");
  opened(path, 1);
  return next(path, mode);
}
