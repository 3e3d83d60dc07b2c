/* Fault injection for tests: makes the n-th call of chosen kinds fail.
 *
 * Kinds, each a set of C library functions:
 *   malloc   malloc, calloc, realloc, aligned_alloc, posix_memalign (so also
 *            C++'s operator new): NULL (or ENOMEM) with errno ENOMEM
 *   open     open, open64, openat, openat64, creat: -1 with errno EIO
 *   fopen    fopen, fopen64, fdopen: NULL with errno EIO
 *   fread    fread: 0, the stream's error flag set, errno EIO
 *   fwrite   fwrite: 0, the stream's error flag set, errno ENOSPC
 *   fclose   fclose: the stream is closed, EOF returned, errno EIO
 *   rename   rename, renameat: -1 with errno EIO, nothing renamed
 *   link     link, linkat: -1 with errno EPERM, as on a file system that
 *            has no hard links
 *
 * Two ways to use it:
 * - Preloaded into a program (LD_PRELOAD=libfault_shim.so), driven by the
 *   environment: FAULT_KINDS (comma-separated kinds), FAULT_NTH (the call
 *   that fails, counting from 1 over all those kinds; 0 or absent: none)
 *   and FAULT_COUNT_FILE (a file that gets the number of counted calls when
 *   the process exits). Counting starts when main is entered, after the
 *   program's start-up.
 * - Linked into a test program, which calls fault_arm and fault_disarm
 *   around the calls it sweeps (fault_shim.h).
 *
 * Calls that the C library makes inside itself (fopen's own open, say) are
 * not seen: only calls that go through the dynamic symbol table are.
 */
#define _GNU_SOURCE
#include "fault_shim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { KIND_MALLOC = 1, KIND_OPEN = 2, KIND_FOPEN = 4, KIND_FREAD = 8, KIND_FWRITE = 16,
       KIND_FCLOSE = 32, KIND_RENAME = 64, KIND_LINK = 128 };

static const struct { const char *name; int bit; } kind_names[] = {
    {"malloc", KIND_MALLOC}, {"open", KIND_OPEN},     {"fopen", KIND_FOPEN},
    {"fread", KIND_FREAD},   {"fwrite", KIND_FWRITE}, {"fclose", KIND_FCLOSE},
    {"rename", KIND_RENAME}, {"link", KIND_LINK},
};

static atomic_int armed_kinds;
static atomic_long counted;
static atomic_long failing_call;
static const char *count_file;

static int kinds_of(const char *list) {
    int kinds = 0;
    for (const char *p = list; p != NULL && *p != '\0';) {
        const size_t n = strcspn(p, ",");
        for (size_t k = 0; k < sizeof kind_names / sizeof kind_names[0]; ++k)
            if (strlen(kind_names[k].name) == n && strncmp(p, kind_names[k].name, n) == 0)
                kinds |= kind_names[k].bit;
        p += n;
        if (*p == ',') ++p;
    }
    return kinds;
}

void fault_arm(const char *kinds, long nth) {
    atomic_store(&armed_kinds, 0);
    atomic_store(&counted, 0);
    atomic_store(&failing_call, nth);
    atomic_store(&armed_kinds, kinds_of(kinds));
}

long fault_disarm(void) {
    atomic_store(&armed_kinds, 0);
    return atomic_load(&counted);
}

/* Whether this call of the kind is the one that fails. */
static int fails(int kind) {
    if ((atomic_load(&armed_kinds) & kind) == 0) return 0;
    const long n = atomic_fetch_add(&counted, 1) + 1;
    return n == atomic_load(&failing_call);
}

/* The C library's own functions, found once before main: dlsym itself may
 * allocate, which must not be counted or fail. */
static struct {
    __typeof__(&open) open;
    __typeof__(&open64) open64;
    __typeof__(&openat) openat;
    __typeof__(&openat64) openat64;
    __typeof__(&creat) creat;
    __typeof__(&fopen) fopen;
    __typeof__(&fopen64) fopen64;
    __typeof__(&fdopen) fdopen;
    __typeof__(&fread) fread;
    __typeof__(&fwrite) fwrite;
    __typeof__(&fclose) fclose;
    __typeof__(&rename) rename;
    __typeof__(&renameat) renameat;
    __typeof__(&link) link;
    __typeof__(&linkat) linkat;
} next;

/* dlsym's object pointer, copied into a function pointer (which ISO C does
 * not convert). */
static void find(void *to, size_t size, const char *name) {
    void *found = dlsym(RTLD_NEXT, name);
    memcpy(to, &found, size);
}

#define FIND(name) find(&next.name, sizeof next.name, #name)

__attribute__((constructor)) static void find_next(void) {
    FIND(open); FIND(open64); FIND(openat); FIND(openat64); FIND(creat);
    FIND(fopen); FIND(fopen64); FIND(fdopen);
    FIND(fread); FIND(fwrite); FIND(fclose);
    FIND(rename); FIND(renameat);
    FIND(link); FIND(linkat);
}

#define NEXT(name) (next.name != NULL ? next.name : (find_next(), next.name))

/* ---- Allocation: glibc's own entry points, so that dlsym is not needed ---- */

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);

void *malloc(size_t n) {
    if (fails(KIND_MALLOC)) { errno = ENOMEM; return NULL; }
    return __libc_malloc(n);
}

void *calloc(size_t count, size_t n) {
    if (fails(KIND_MALLOC)) { errno = ENOMEM; return NULL; }
    return __libc_calloc(count, n);
}

void *realloc(void *p, size_t n) {
    if (fails(KIND_MALLOC)) { errno = ENOMEM; return NULL; }
    return __libc_realloc(p, n);
}

void *aligned_alloc(size_t alignment, size_t n) {
    if (fails(KIND_MALLOC)) { errno = ENOMEM; return NULL; }
    return __libc_memalign(alignment, n);
}

int posix_memalign(void **out, size_t alignment, size_t n) {
    if (fails(KIND_MALLOC)) return ENOMEM;
    void *p = __libc_memalign(alignment, n);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

/* ---- Files ---------------------------------------------------------------- */

static mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (fails(KIND_OPEN)) { errno = EIO; return -1; }
    return NEXT(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (fails(KIND_OPEN)) { errno = EIO; return -1; }
    return NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (fails(KIND_OPEN)) { errno = EIO; return -1; }
    return NEXT(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (fails(KIND_OPEN)) { errno = EIO; return -1; }
    return NEXT(openat64)(dir, path, flags, mode);
}

int creat(const char *path, mode_t mode) {
    if (fails(KIND_OPEN)) { errno = EIO; return -1; }
    return NEXT(creat)(path, mode);
}

FILE *fopen(const char *path, const char *mode) {
    if (fails(KIND_FOPEN)) { errno = EIO; return NULL; }
    return NEXT(fopen)(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    if (fails(KIND_FOPEN)) { errno = EIO; return NULL; }
    return NEXT(fopen64)(path, mode);
}

FILE *fdopen(int fd, const char *mode) {
    if (fails(KIND_FOPEN)) { errno = EIO; return NULL; }
    return NEXT(fdopen)(fd, mode);
}

/* glibc's flag for a stream on which a read or write failed (ferror). */
#define STREAM_ERROR 0x20

size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
    if (fails(KIND_FREAD)) {
        stream->_flags |= STREAM_ERROR;
        errno = EIO;
        return 0;
    }
    return NEXT(fread)(buffer, size, count, stream);
}

size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream) {
    if (fails(KIND_FWRITE)) {
        stream->_flags |= STREAM_ERROR;
        errno = ENOSPC;
        return 0;
    }
    return NEXT(fwrite)(buffer, size, count, stream);
}

int fclose(FILE *stream) {
    const int failed = fails(KIND_FCLOSE);
    const int result = NEXT(fclose)(stream);
    if (failed) { errno = EIO; return EOF; }
    return result;
}

int rename(const char *from, const char *to) {
    if (fails(KIND_RENAME)) { errno = EIO; return -1; }
    return NEXT(rename)(from, to);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    if (fails(KIND_RENAME)) { errno = EIO; return -1; }
    return NEXT(renameat)(from_dir, from, to_dir, to);
}

int link(const char *from, const char *to) {
    if (fails(KIND_LINK)) { errno = EPERM; return -1; }
    return NEXT(link)(from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (fails(KIND_LINK)) { errno = EPERM; return -1; }
    return NEXT(linkat)(from_dir, from, to_dir, to, flags);
}

/* ---- Driven by the environment when preloaded ---------------------------- */

static void write_count(void) {
    const long n = fault_disarm();
    if (count_file == NULL) return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%ld\n", n);
    const int fd = NEXT(open)(count_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (write(fd, text, (size_t)length) != length) { /* the count is lost; the run goes on */ }
    close(fd);
}

typedef int (*main_fn)(int, char **, char **);
static main_fn program_main;

/* The program's main, entered with the environment's kinds armed. */
static int armed_main(int argc, char **argv, char **envp) {
    count_file = getenv("FAULT_COUNT_FILE");
    const char *nth = getenv("FAULT_NTH");
    atexit(write_count);
    fault_arm(getenv("FAULT_KINDS"), nth != NULL ? atol(nth) : 0);
    return program_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void *stack_end) {
    typedef int (*start_fn)(main_fn, int, char **, void (*)(void), void (*)(void),
                            void (*)(void), void *);
    start_fn start = NULL;
    find(&start, sizeof start, "__libc_start_main");
    program_main = main;
    return start(getenv("FAULT_KINDS") != NULL ? armed_main : main, argc, argv, init, fini,
                 rtld_fini, stack_end);
}
