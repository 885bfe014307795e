/* Time from a program's start to a colour on screen: starts COMMAND, polls one pixel of
 * the root window about every 2 ms and prints the milliseconds from just before the exec to
 * the first poll that finds the colour, and the wall-clock time of that start (milliseconds
 * since the epoch), so the program's own log can be read against it; the program's standard
 * output is discarded, its standard error is the probe's. Then ends the program (SIGTERM, SIGKILL after 5 s)
 * and waits for it.
 *   pixel-probe X Y RRGGBB TIMEOUT_MS COMMAND [ARG...]
 * With PIXEL_PROBE_THEN="X2 Y2 RRGGBB2" in the environment it goes on, once the first colour
 * has come, until the second point has the second colour, and prints that time as a third
 * number (a page's frame may be drawn before its content).
 * Exit status 0 when the colour came, 1 when the program ended or the time ran out first,
 * 2 on bad use or when the colour is already there before the start. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double wallMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static unsigned long pixelAt(Display* d, Window root, int x, int y) {
  XImage* image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

/* Ends the program: it is told to stop, as a user would, and killed if it does not. */
static int finish(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_MS COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned long want = strtoul(argv[3], NULL, 16);
  const double timeout = atof(argv[4]);
  alarm(10);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "pixel-probe: cannot open the display\n");
    return 2;
  }
  /* A probe that cannot reach the server must not hang the run. */
  alarm(60);
  const Window root = DefaultRootWindow(d);
  if (pixelAt(d, root, x, y) == want) {
    fprintf(stderr, "pixel-probe: %06lx is already at %d,%d\n", want, x, y);
    return 2;
  }
  const double wall0 = wallMs(), t0 = nowMs();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  int status = 0;
  int thenX = 0, thenY = 0;
  unsigned long thenWant = 0;
  const char* then = getenv("PIXEL_PROBE_THEN");
  const int haveThen = then && sscanf(then, "%d %d %lx", &thenX, &thenY, &thenWant) == 3;
  double first = -1;
  for (;;) {
    if (first < 0 && pixelAt(d, root, x, y) == want) first = nowMs() - t0;
    if (first >= 0 && !haveThen) {
      printf("%.0f %.0f\n", first, wall0);
      fflush(stdout);
      finish(pid);
      return 0;
    }
    if (first >= 0 && pixelAt(d, root, thenX, thenY) == thenWant) {
      printf("%.0f %.0f %.0f\n", first, wall0, nowMs() - t0);
      fflush(stdout);
      finish(pid);
      return 0;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "pixel-probe: %s ended (status %d) before the colour came\n", argv[5], status);
      return 1;
    }
    if (nowMs() - t0 > timeout) {
      if (first < 0)
        fprintf(stderr, "pixel-probe: no %06lx at %d,%d after %.0f ms\n", want, x, y, timeout);
      else
        fprintf(stderr, "pixel-probe: no %06lx at %d,%d after %.0f ms\n", thenWant, thenX, thenY, timeout);
      finish(pid);
      return 1;
    }
    usleep(2000);
  }
}
