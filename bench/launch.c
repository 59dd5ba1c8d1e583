/* Run a command a given number of times back to back and report how long
   the runs took together and the largest peak memory of any of them.

   Usage: bench_launch COUNT COMMAND [ARG...]

   The command's standard input, output and error are this program's.  The
   report goes to descriptor 3 as one line "SECONDS PEAK_KIB STATUS": the
   time from just before the first spawn to just after the last exit
   (CLOCK_MONOTONIC), the largest ru_maxrss that wait4 gave for a run, and
   the wait status of the last run (a failing run ends the batch).

   bench/run times through this small program rather than spawning from
   its own large process: a child's ru_maxrss includes the memory of the
   process it was spawned from, which here is a few hundred KiB.  */

#define _GNU_SOURCE
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "c_peer.h"

extern char **environ;

int
main (int argc, char **argv)
{
  if (argc < 3)
    {
      fprintf (stderr, "usage: %s COUNT COMMAND [ARG...]\n", argv[0]);
      return 2;
    }
  long count = strtol (argv[1], NULL, 10);
  FILE *report = fdopen (3, "w");
  if (count < 1 || !report)
    {
      fprintf (stderr, "%s: bad count or no descriptor 3\n", argv[0]);
      return 2;
    }
  /* The command must not inherit the report's descriptor.  */
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_addclose (&actions, 3);

  long peak = 0;
  int status = 0;
  double start = peer_now ();
  for (long i = 0; i < count && status == 0; i++)
    {
      pid_t pid;
      int err = posix_spawnp (&pid, argv[2], &actions, NULL, argv + 2, environ);
      if (err)
        {
          fprintf (stderr, "%s: %s: %s\n", argv[0], argv[2], strerror (err));
          return 127;
        }
      struct rusage usage;
      while (wait4 (pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
          {
            perror ("wait4");
            return 2;
          }
      if (usage.ru_maxrss > peak)
        peak = usage.ru_maxrss;
    }
  double elapsed = peer_now () - start;
  fprintf (report, "%.9f %ld %d\n", elapsed, peak, status);
  return fclose (report) == 0 ? 0 : 2;
}
