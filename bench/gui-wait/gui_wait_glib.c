/* The GLib peer of the gui-wait benchmark: read the lines of `seq 4500000'
   from a child through the default main loop, with the X display open as
   the editor has it, counting them.  Prints the count and the seconds the
   reading took.  */
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static long lines;
static GMainLoop *loop;

static gboolean
readable (gint fd, GIOCondition condition, gpointer data)
{
  char buf[4096];
  ssize_t n = read (fd, buf, sizeof buf);
  if (n <= 0)
    {
      g_main_loop_quit (loop);
      return G_SOURCE_REMOVE;
    }
  for (ssize_t i = 0; i < n; i++)
    lines += buf[i] == '\n';
  return G_SOURCE_CONTINUE;
}

static double
now (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int
main (int argc, char **argv)
{
  if (!gtk_init_check (&argc, &argv))
    return 1;
  double t0 = now ();
  int fds[2];
  if (pipe (fds) != 0)
    return 1;
  pid_t pid = fork ();
  if (pid == 0)
    {
      dup2 (fds[1], 1);
      close (fds[0]);
      execlp ("seq", "seq", "4500000", (char *) NULL);
      _exit (127);
    }
  close (fds[1]);
  loop = g_main_loop_new (NULL, FALSE);
  g_unix_fd_add (fds[0], G_IO_IN | G_IO_HUP, readable, NULL);
  g_main_loop_run (loop);
  printf ("%ld\n%.6f\n", lines, now () - t0);
  return 0;
}
