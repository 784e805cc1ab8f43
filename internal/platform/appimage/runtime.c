/*
 * The AppImage runtime: the ELF program at the head of Vantrell-<version>-x86_64.AppImage,
 * followed by a SquashFS image of the AppDir (AppRun, the program, its desktop entry and
 * icon). It finds the image at the end of its own ELF file, makes the AppDir available and
 * runs AppRun with the arguments it was given:
 *
 *   - through FUSE (squashfuse's library, mounted read-only on a private folder) when
 *     /dev/fuse can be opened and fusermount3 is there;
 *   - otherwise, or with APPIMAGE_EXTRACT_AND_RUN=1, unpacked into a private temporary
 *     folder (mode 0700 under $TMPDIR or /tmp) that is removed afterwards.
 *
 * AppRun gets APPIMAGE (this file), APPDIR (the folder), ARGV0 (argv[0]) and OWD (the folder
 * the program was started in). SIGTERM, SIGINT, SIGHUP and SIGQUIT are passed on to it; its
 * exit status is this program's, and a signal that ended it ends this program the same way.
 *
 *   Vantrell.AppImage --appimage-extract   unpacks the AppDir into ./squashfs-root
 */
#define _GNU_SOURCE
/* First: its configuration header sets the feature macros that the system's headers read. */
#include <squashfuse.h>
#include <ll.h>

#include <errno.h>
#include <elf.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static const char *g_self = "Vantrell.AppImage";

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stderr, "%s: ", g_self);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

/* The size of the ELF file at the head of `path`: where the SquashFS image starts. The
 * section header table is the last part of a file made by the linker. */
static int elf_size(const char *path, off_t *out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  Elf64_Ehdr h;
  ssize_t n = pread(fd, &h, sizeof h, 0);
  close(fd);
  if (n != (ssize_t)sizeof h || memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
      h.e_ident[EI_CLASS] != ELFCLASS64) {
    errno = ENOEXEC;
    return -1;
  }
  *out = (off_t)(h.e_shoff + (Elf64_Off)h.e_shentsize * h.e_shnum);
  return 0;
}

/* --- unpacking */

static int write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int extract_file(sqfs *fs, sqfs_inode *inode, const char *path, mode_t mode) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode | 0600);
  if (fd < 0) return -1;
  static char buf[1 << 17];
  off_t size = (off_t)inode->xtra.reg.file_size;
  int rc = 0;
  for (off_t at = 0; at < size && rc == 0;) {
    sqfs_off_t want = size - at < (off_t)sizeof buf ? size - at : (off_t)sizeof buf;
    if (sqfs_read_range(fs, inode, at, &want, buf) != SQFS_OK || want <= 0) {
      errno = EIO;
      rc = -1;
      break;
    }
    rc = write_all(fd, buf, (size_t)want);
    at += want;
  }
  if (close(fd) != 0 && rc == 0) rc = -1;
  /* The creation mask does not take the bits the image gives. */
  if (rc == 0 && chmod(path, mode) != 0) rc = -1;
  return rc;
}

/* Whether a path from the image stays below the folder it is unpacked into: no empty, "."
 * or ".." component, not absolute. */
static int stays_inside(const char *path) {
  if (*path == '\0' || *path == '/') return 0;
  for (const char *p = path; *p != '\0';) {
    const char *end = strchr(p, '/');
    size_t n = end != NULL ? (size_t)(end - p) : strlen(p);
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return 0;
    p += n;
    if (*p == '/') ++p;
  }
  return 1;
}

/* Unpacks the image at `offset` of `image` into the folder `dest`, which exists: files,
 * folders and symbolic links (what is there already is replaced). */
static int extract(const char *image, off_t offset, const char *dest) {
  sqfs fs;
  memset(&fs, 0, sizeof fs);
  if (sqfs_open_image(&fs, image, (size_t)offset) != SQFS_OK) {
    say("в файле нет образа приложения");
    return -1;
  }
  sqfs_traverse trv;
  if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
    say("не удалось прочитать образ приложения");
    sqfs_destroy(&fs);
    return -1;
  }
  int rc = 0;
  sqfs_err err = SQFS_OK;
  char path[PATH_MAX];
  while (rc == 0 && sqfs_traverse_next(&trv, &err)) {
    if (trv.dir_end) continue;
    sqfs_inode inode;
    if (sqfs_inode_get(&fs, &inode, trv.entry.inode) != SQFS_OK) {
      err = SQFS_ERR;
      break;
    }
    if (!stays_inside(trv.path)) {
      say("образ приложения содержит недопустимое имя: %s", trv.path);
      rc = -1;
      break;
    }
    if ((size_t)snprintf(path, sizeof path, "%s/%s", dest, trv.path) >= sizeof path) {
      errno = ENAMETOOLONG;
      rc = -1;
      break;
    }
    mode_t mode = inode.base.mode & 0777;
    switch (inode.base.inode_type) {
      case SQUASHFS_DIR_TYPE:
      case SQUASHFS_LDIR_TYPE:
        if (mkdir(path, mode | 0700) != 0 && errno != EEXIST) rc = -1;
        break;
      case SQUASHFS_REG_TYPE:
      case SQUASHFS_LREG_TYPE:
        rc = extract_file(&fs, &inode, path, mode);
        break;
      case SQUASHFS_SYMLINK_TYPE:
      case SQUASHFS_LSYMLINK_TYPE: {
        char text[PATH_MAX];
        size_t size = sizeof text;
        if (sqfs_readlink(&fs, &inode, text, &size) != SQFS_OK) {
          err = SQFS_ERR;
          break;
        }
        if (symlink(text, path) != 0 && (errno != EEXIST || unlink(path) != 0 ||
                                          symlink(text, path) != 0)) {
          rc = -1;
        }
        break;
      }
      default:
        break; /* devices, pipes and sockets have no place in an AppDir */
    }
    if (rc != 0) say("распаковать %s: %s", path, strerror(errno));
  }
  if (rc == 0 && err != SQFS_OK) {
    say("образ приложения повреждён");
    rc = -1;
  }
  sqfs_traverse_close(&trv);
  sqfs_destroy(&fs);
  return rc;
}

static int remove_one(const char *path, const struct stat *st, int type, struct FTW *ftw) {
  (void)st;
  (void)ftw;
  if (type == FTW_DP) {
    if (rmdir(path) != 0) return -1;
  } else if (unlink(path) != 0) {
    return -1;
  }
  return 0;
}

/* Folders are unpacked with owner write access, so the tree can always be removed. */
static void remove_tree(const char *path) {
  nftw(path, remove_one, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

/* --- mounting */

struct mount {
  sqfs_ll *ll;
  sqfs_ll_chan ch;
  pthread_t loop;
  int mounted;
};

static void *serve(void *arg) {
  struct mount *m = arg;
  fuse_session_loop(m->ch.session);
  return NULL;
}

static int fuse_usable(void) {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  /* An unprivileged mount goes through the setuid helper. */
  const char *path = getenv("PATH");
  if (path == NULL || *path == '\0') path = "/usr/bin:/bin";
  char *copy = strdup(path), *save = NULL;
  int found = 0;
  for (char *dir = strtok_r(copy, ":", &save); dir != NULL && !found;
       dir = strtok_r(NULL, ":", &save)) {
    char candidate[PATH_MAX];
    snprintf(candidate, sizeof candidate, "%s/fusermount3", dir);
    found = access(candidate, X_OK) == 0;
  }
  free(copy);
  return found;
}

static int mount_image(struct mount *m, const char *image, off_t offset, const char *dir) {
  memset(m, 0, sizeof *m);
  m->ll = sqfs_ll_open(image, (size_t)offset);
  if (m->ll == NULL) return -1;
  static struct fuse_lowlevel_ops ops = {
      .lookup = sqfs_ll_op_lookup,       .forget = sqfs_ll_op_forget,
      .getattr = sqfs_ll_op_getattr,     .readlink = sqfs_ll_op_readlink,
      .open = sqfs_ll_op_open,           .read = sqfs_ll_op_read,
      .release = sqfs_ll_op_release,     .opendir = sqfs_ll_op_opendir,
      .readdir = sqfs_ll_op_readdir,     .releasedir = sqfs_ll_op_releasedir,
      .getxattr = sqfs_ll_op_getxattr,   .listxattr = sqfs_ll_op_listxattr,
      .create = sqfs_ll_op_create,
  };
  char *argv[] = {(char *)"vantrell-appimage", (char *)"-o", (char *)"ro,nodev,nosuid", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv);
  if (sqfs_ll_mount(&m->ch, dir, &args, &ops, sizeof ops, m->ll) != SQFS_OK) {
    sqfs_ll_destroy(m->ll);
    free(m->ll);
    m->ll = NULL;
    return -1;
  }
  if (pthread_create(&m->loop, NULL, serve, m) != 0) {
    sqfs_ll_unmount(&m->ch, dir);
    sqfs_ll_destroy(m->ll);
    free(m->ll);
    m->ll = NULL;
    return -1;
  }
  m->mounted = 1;
  return 0;
}

static void unmount_image(struct mount *m) {
  if (!m->mounted) return;
  fuse_session_exit(m->ch.session);
  /* The unmount ends the loop's wait for the next request. */
  fuse_session_unmount(m->ch.session);
  pthread_join(m->loop, NULL);
  fuse_session_destroy(m->ch.session);
  sqfs_ll_destroy(m->ll);
  free(m->ll);
  m->mounted = 0;
}

/* --- running AppRun */

static volatile sig_atomic_t g_child = 0;

static void pass_on(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

static const int kPassed[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

/* Runs AppRun in `dir`; its wait status, or -1 when it could not be started. */
static int run(const char *dir, const char *image, int argc, char **argv) {
  char apprun[PATH_MAX + 16];
  snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
  char owd[PATH_MAX];
  if (getcwd(owd, sizeof owd) == NULL) owd[0] = '\0';
  setenv("APPIMAGE", image, 1);
  setenv("APPDIR", dir, 1);
  setenv("ARGV0", argc > 0 ? argv[0] : image, 1);
  setenv("OWD", owd, 1);
  char **args = calloc((size_t)argc + 1, sizeof *args);
  args[0] = apprun;
  for (int i = 1; i < argc; ++i) args[i] = argv[i];
  sigset_t block, old;
  sigemptyset(&block);
  for (size_t i = 0; i < sizeof kPassed / sizeof kPassed[0]; ++i) sigaddset(&block, kPassed[i]);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid, apprun, NULL, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  free(args);
  if (rc != 0) {
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    say("запустить %s: %s", apprun, strerror(rc));
    return -1;
  }
  g_child = pid;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = pass_on;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kPassed / sizeof kPassed[0]; ++i) sigaction(kPassed[i], &sa, NULL);
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0;
      break;
    }
  }
  g_child = 0;
  sa.sa_handler = SIG_DFL;
  for (size_t i = 0; i < sizeof kPassed / sizeof kPassed[0]; ++i) sigaction(kPassed[i], &sa, NULL);
  return status;
}

/* Ends this process as the child ended. */
static int finish(int status) {
  if (status < 0) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    /* No second core file: the child's is the one that tells. */
    if (sig == SIGQUIT || sig == SIGABRT || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
        sig == SIGILL || sig == SIGTRAP || sig == SIGSYS) {
      return 128 + sig;
    }
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, NULL);
    raise(sig);
    return 128 + sig;
  }
  return 1;
}

static int private_folder(char *out, size_t size, const char *prefix) {
  const char *tmp = getenv("TMPDIR");
  if (tmp == NULL || tmp[0] != '/') tmp = "/tmp";
  char made[PATH_MAX];
  if ((size_t)snprintf(made, sizeof made, "%s/%sXXXXXX", tmp, prefix) >= sizeof made) return -1;
  if (mkdtemp(made) == NULL) return -1;
  /* Named without links, as the program sees its own path (/proc/self/exe) below it. */
  char real[PATH_MAX];
  const char *name = realpath(made, real) != NULL ? real : made;
  if ((size_t)snprintf(out, size, "%s", name) >= size) {
    rmdir(made);
    return -1;
  }
  return 0;
}

int main(int argc, char **argv) {
  char image[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", image, sizeof image - 1);
  if (n <= 0) {
    fprintf(stderr, "AppImage: не удалось найти собственный файл: %s\n", strerror(errno));
    return 127;
  }
  image[n] = '\0';
  const char *base = strrchr(image, '/');
  g_self = base != NULL ? base + 1 : image;
  off_t offset = 0;
  if (elf_size(image, &offset) != 0) {
    say("не удалось прочитать собственный файл: %s", strerror(errno));
    return 127;
  }

  if (argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0) {
    if (strcmp(argv[1], "--appimage-extract") != 0 || argc > 2) {
      say("неизвестный параметр %s (есть только --appimage-extract)", argv[1]);
      return 2;
    }
    const char *dest = "squashfs-root";
    if (mkdir(dest, 0755) != 0 && errno != EEXIST) {
      say("создать %s: %s", dest, strerror(errno));
      return 1;
    }
    if (extract(image, offset, dest) != 0) return 1;
    printf("%s\n", dest);
    return 0;
  }

  const char *forced = getenv("APPIMAGE_EXTRACT_AND_RUN");
  int extract_and_run = forced != NULL && strcmp(forced, "1") == 0;
  char dir[PATH_MAX];
  struct mount m;
  memset(&m, 0, sizeof m);
  if (!extract_and_run && fuse_usable() && private_folder(dir, sizeof dir, ".mount_Vantrell.") == 0) {
    if (mount_image(&m, image, offset, dir) != 0) {
      rmdir(dir);
      extract_and_run = 1;
    }
  } else {
    extract_and_run = 1;
  }
  if (extract_and_run) {
    if (private_folder(dir, sizeof dir, "vantrell-appimage.") != 0) {
      say("создать временную папку: %s", strerror(errno));
      return 127;
    }
    if (extract(image, offset, dir) != 0) {
      remove_tree(dir);
      return 127;
    }
  }
  int status = run(dir, image, argc, argv);
  if (m.mounted) {
    unmount_image(&m);
    rmdir(dir);
  } else {
    remove_tree(dir);
  }
  return finish(status);
}
