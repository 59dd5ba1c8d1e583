/* A pseudo-terminal whose master side a thread of its own drains, so that
   the program writing to the slave never blocks, counting the bytes: the
   text-terminal benchmarks and their ncurses peers measure on it alike.
   C and C++.  */
#ifndef PTY_DRAIN_H
#define PTY_DRAIN_H

#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <unistd.h>

struct pty_drain
{
  int master;
  int done;   /* set with __atomic_store_n: the drain stops once idle */
  long total; /* bytes read; final once pty_drain_stop returns */
  pthread_t thread;
};

static void *
pty_drain_loop (void *arg)
{
  struct pty_drain *d = (struct pty_drain *) arg;
  char buf[65536];
  for (;;)
    {
      struct pollfd p = { d->master, POLLIN, 0 };
      if (poll (&p, 1, 50) > 0)
        {
          ssize_t n = read (d->master, buf, sizeof buf);
          if (n > 0)
            d->total += n;
        }
      else if (__atomic_load_n (&d->done, __ATOMIC_ACQUIRE))
        break;
    }
  return NULL;
}

/* Open a ROWS x COLS pty and start draining it; the slave descriptor goes
   to *SLAVE.  Returns 0, or -1 when no pty can be opened.  */
static int
pty_drain_start (struct pty_drain *d, int rows, int cols, int *slave)
{
  struct winsize size = { (unsigned short) rows, (unsigned short) cols, 0, 0 };
  d->done = 0;
  d->total = 0;
  if (openpty (&d->master, slave, NULL, NULL, &size) != 0)
    return -1;
  pthread_create (&d->thread, NULL, pty_drain_loop, d);
  return 0;
}

/* Stop once all written so far is read, and close the master side;
   D->total is then final.  */
static void
pty_drain_stop (struct pty_drain *d)
{
  __atomic_store_n (&d->done, 1, __ATOMIC_RELEASE);
  pthread_join (d->thread, NULL);
  close (d->master);
}

#endif
