// The GUI event loop and the wait for descriptors.  A wait of the main
// thread runs the default GLib main context until a wake-up value is
// posted; meanwhile the descriptor watcher, a thread of its own, waits on
// the caller's descriptors and posts how many became ready; descriptors
// already ready when the wait begins are posted by the wait itself.  A
// one-shot GLib timeout posts the time limit, and every event handed off
// during the run posts WAKEUP_INTERRUPTED.

#include "macos_gui/nsterm.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <glib.h>

#include "command_loop/keyboard.h"
#include "lisp_eval/thread.h"
#include "os_services/sysdep.h"

input_event *tolva_event;
int ns_modal_level;
bool ns_last_use_native_fullscreen = true;
bool send_appdefined;

// The display is open: waits run the loop.
static bool loop_ready;

// ---- Descriptor sets shared with the watcher ----

namespace {

// A descriptor set of NS_SELECT_MAX_FDS bits, in the kernel's layout.  The
// kernel reads and writes whole longs, so the block is rounded up to one.
struct fd_block
{
  static constexpr int word_bits = 8 * sizeof (unsigned long);
  static constexpr int n_words = (NS_SELECT_MAX_FDS + word_bits - 1) / word_bits;
  unsigned long words[n_words];

  fd_set *as_fd_set () { return reinterpret_cast<fd_set *> (words); }
  void zero () { memset (words, 0, sizeof words); }
  void set (int fd) { words[fd / word_bits] |= 1ul << (fd % word_bits); }
  bool has (int fd) const { return words[fd / word_bits] >> (fd % word_bits) & 1; }
};

} // namespace

// The bytes of a set that hold descriptors 0 .. NFDS - 1, in whole longs:
// what the kernel reads of it, and all that is copied of a caller's set.
static size_t
set_bytes (int nfds)
{
  return size_t ((nfds + fd_block::word_bits - 1) / fd_block::word_bits) * sizeof (unsigned long);
}

// Copy the first NFDS descriptors of READ and WRITE into the caller's
// sets READFDS and WRITEFDS, each of which may be null.
static void
copy_sets_out (fd_set *readfds, fd_set *writefds, const fd_block &read, const fd_block &write,
               int nfds)
{
  size_t bytes = set_bytes (nfds);
  if (readfds)
    memcpy (readfds, read.words, bytes);
  if (writefds)
    memcpy (writefds, write.words, bytes);
}

// The number of descriptors below NFDS in SET (null: none).
static int
count_fds (const fd_set *set, int nfds)
{
  if (!set || nfds <= 0)
    return 0;
  auto words = reinterpret_cast<const unsigned long *> (set);
  int full = nfds / fd_block::word_bits, rest = nfds % fd_block::word_bits;
  int n = 0;
  for (int i = 0; i < full; i++)
    n += std::popcount (words[i]);
  if (rest)
    n += std::popcount (words[full] & ((1ul << rest) - 1));
  return n;
}

// The self-pipe: the main thread writes "g" when a request waits in the
// shared fields, "s" when the watcher is to drop the request it waits on.
static int selfds[2] = { -1, -1 };

// Guards the five fields of a request; each side holds it only to copy.
static std::mutex select_mutex;
static int select_nfds;
static int select_valid;        // 1 read set, 2 write set, 4 time limit
static fd_block select_readfds, select_writefds;
static struct timespec select_timeout;
// Counts requests: a count the watcher posts with its result tells a
// result of the current request from a late one of an abandoned request.
static uint64_t select_generation;

enum : int
{
  SELECT_HAVE_READ = 1,
  SELECT_HAVE_WRITE = 2,
  SELECT_HAVE_TMO = 4,
};

// The request the main thread's loop waits on, 0 when none.
static uint64_t waiting_generation;

// Write the one byte C to the self-pipe.
static void
write_selfpipe (char c)
{
  while (write (selfds[1], &c, 1) < 0 && errno == EINTR)
    ;
}

// ---- Wake-ups ----

// The value posted and not yet delivered, if any.  One is enough: the
// run it stops dispatches everything queued before it.
static std::optional<int> queued_wakeup;
// The idle source that delivers them, 0 when none is attached.
static guint wakeup_source;
// The pending time limit's source, 0 when none.
static guint timed_entry;
// The value that stopped the last run of the loop, WAKEUP_NONE once read.
static int last_appdefined_event_data = WAKEUP_NONE;
// Cleared by a wake-up: the run of the loop ends.
static bool keep_running;
// The signal mask of the wait whose loop runs, or null.
static const sigset_t *loop_sigmask;
// The thread that opened the display; the loop runs only there.
static pthread_t gui_thread;

// Deliver the oldest wake-up: stop the loop and record its value, unless a
// modal dialog runs its own loop, which a wake-up does not end (the next
// post goes through again).  Queued after every event the display had
// already read, since idle sources wait for the event sources.
static gboolean
deliver_wakeup (gpointer)
{
  int value = *queued_wakeup;
  queued_wakeup.reset ();
  wakeup_source = 0;
  if (ns_modal_level > 0)
    send_appdefined = false;
  else
    {
      last_appdefined_event_data = value;
      keep_running = false;
    }
  return G_SOURCE_REMOVE;
}

// Post VALUE on the main thread: at most one wake-up at a time until a
// wait or a hold clears send_appdefined.  A pending time limit is moot.
// A value still undelivered stays, unless VALUE is an interruption: input
// that arrived must end the wait as such, not as a time-out.
static void
post_on_main_thread (int value)
{
  if (send_appdefined)
    return;
  send_appdefined = true;
  if (timed_entry)
    {
      g_source_remove (timed_entry);
      timed_entry = 0;
    }
  if (!queued_wakeup || value == WAKEUP_INTERRUPTED)
    queued_wakeup = value;
  if (!wakeup_source)
    wakeup_source = g_idle_add_full (G_PRIORITY_DEFAULT_IDLE, deliver_wakeup, nullptr, nullptr);
}

// A post from another thread, on its way to the main thread: the value
// and the request it answers (0: whatever the main thread waits on).
struct remote_post
{
  int value;
  uint64_t generation;
};

static gboolean
send_from_main_thread (gpointer data)
{
  auto post = static_cast<remote_post *> (data);
  // A result of a request that the main thread already abandoned would
  // report the descriptors of the next request as ready: drop it.
  if (post->generation == 0 || post->generation == waiting_generation)
    post_on_main_thread (post->value);
  delete post;
  return G_SOURCE_REMOVE;
}

// From any thread but the main one: have the main thread post VALUE.
// g_source_attach is thread-safe and wakes the context's poll.
static void
post_from_other_thread (int value, uint64_t generation)
{
  GSource *source = g_idle_source_new ();
  g_source_set_priority (source, G_PRIORITY_DEFAULT);
  g_source_set_callback (source, send_from_main_thread, new remote_post { value, generation },
                         nullptr);
  g_source_attach (source, nullptr);
  g_source_unref (source);
}

static bool
on_gui_thread (void)
{
  return pthread_equal (pthread_self (), gui_thread);
}

void
ns_send_appdefined (int value)
{
  if (on_gui_thread ())
    post_on_main_thread (value);
  else
    post_from_other_thread (value, 0);
}

void
ns_run_loop_break (void)
{
  if (loop_ready)
    ns_send_appdefined (WAKEUP_INTERRUPTED);
}

int
ns_queued_wakeups (void)
{
  return queued_wakeup ? 1 : 0;
}

bool
ns_loop_ready (void)
{
  return loop_ready;
}

// The time limit passed.
static gboolean
timeout_handler (gpointer)
{
  timed_entry = 0;
  ns_send_appdefined (WAKEUP_TIMEOUT);
  return G_SOURCE_REMOVE;
}

// GLib's poll with the waiting caller's signal mask open: a signal that the
// caller lets through ends the poll, and the loop stops for it.
static gint
poll_with_sigmask (GPollFD *fds, guint nfds, gint timeout_ms)
{
  static_assert (sizeof (GPollFD) == sizeof (struct pollfd));
  if (!loop_sigmask)
    return poll (reinterpret_cast<struct pollfd *> (fds), nfds, timeout_ms);
  struct timespec ts, *tsp = nullptr;
  if (timeout_ms >= 0)
    {
      ts = { timeout_ms / 1000, long (timeout_ms % 1000) * 1000000 };
      tsp = &ts;
    }
  return ppoll (reinterpret_cast<struct pollfd *> (fds), nfds, tsp, loop_sigmask);
}

void
ns_run_loop (void)
{
  keep_running = true;
  // A signal waiting to be processed ends the run as a wake-up would.
  while (keep_running && !pending_signals)
    g_main_context_iteration (nullptr, TRUE);
}

// ---- The watcher thread ----

// Wait for requests and answer each: the number of ready descriptors,
// WAKEUP_TIMEOUT, or nothing when the main thread dropped it.  Runs for the
// life of the process.
static void *
fd_handler (void *)
{
  int pipe_fd = selfds[0];
  bool selecting = false;
  for (;;)
    {
      fd_block rset, wset;
      if (!selecting)
        {
          rset.zero ();
          rset.set (pipe_fd);
          if (pselect (pipe_fd + 1, rset.as_fd_set (), nullptr, nullptr, nullptr, nullptr) > 0)
            {
              char c;
              selecting = read (pipe_fd, &c, 1) == 1 && c == 'g';
            }
          continue;
        }

      int nfds, valid;
      uint64_t generation;
      struct timespec limit;
      {
        std::lock_guard<std::mutex> lock (select_mutex);
        nfds = select_nfds;
        valid = select_valid;
        generation = select_generation;
        if (valid & SELECT_HAVE_READ)
          rset = select_readfds;
        else
          rset.zero ();
        if (valid & SELECT_HAVE_WRITE)
          wset = select_writefds;
        limit = select_timeout;
      }
      rset.set (pipe_fd);
      int n = pselect (std::max (nfds, pipe_fd + 1), rset.as_fd_set (),
                       valid & SELECT_HAVE_WRITE ? wset.as_fd_set () : nullptr, nullptr,
                       valid & SELECT_HAVE_TMO ? &limit : nullptr, nullptr);
      selecting = false;
      if (n == 0)
        post_from_other_thread (WAKEUP_TIMEOUT, generation);
      else if (n > 0 && rset.has (pipe_fd))
        {
          // The main thread left its loop, or already asks again.
          char c;
          selecting = read (pipe_fd, &c, 1) == 1 && c == 'g';
        }
      else if (n > 0)
        {
          {
            std::lock_guard<std::mutex> lock (select_mutex);
            if (generation == select_generation)
              {
                if (valid & SELECT_HAVE_READ)
                  select_readfds = rset;
                if (valid & SELECT_HAVE_WRITE)
                  select_writefds = wset;
              }
          }
          post_from_other_thread (n, generation);
        }
      // A failed pselect (a bad descriptor) posts nothing: the main thread
      // waits on, for an event or its time limit.
    }
  return nullptr;
}

void
ns_init_select (void)
{
  if (selfds[0] >= 0)
    return;
  if (tolva_pipe (selfds) != 0)
    {
      fprintf (stderr, "Failed to create pipe: %s\n", strerror (errno));
      tolva_abort ();
    }
  fcntl (selfds[0], F_SETFL, fcntl (selfds[0], F_GETFL) | O_NONBLOCK);
  select_readfds.zero ();
  select_writefds.zero ();
  gui_thread = pthread_self ();
  g_main_context_set_poll_func (nullptr, poll_with_sigmask);

  // The watcher takes no signal: their handlers run on the Lisp threads.
  sigset_t all, old;
  sigfillset (&all);
  pthread_sigmask (SIG_SETMASK, &all, &old);
  pthread_t watcher;
  int err = pthread_create (&watcher, nullptr, fd_handler, nullptr);
  pthread_sigmask (SIG_SETMASK, &old, nullptr);
  if (err != 0)
    {
      fprintf (stderr, "Failed to start the descriptor watcher: %s\n", strerror (err));
      tolva_abort ();
    }
  pthread_detach (watcher);
  loop_ready = true;
}

// ---- The wait ----

int
ns_select (int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
           const struct timespec *timeout, const sigset_t *sigmask)
{
  ns_last_use_native_fullscreen = ns_use_native_fullscreen;
  ns_flush_held_events (nullptr);
  int nr = count_fds (readfds, nfds) + count_fds (writefds, nfds);

  // Other Lisp threads, and every wait before the display opens, wait
  // plainly; only the main thread runs the loop.
  if (!loop_ready || !main_thread_p (current_thread) || !on_gui_thread ())
    return thread_select (pselect, nfds, readfds, writefds, exceptfds, timeout, sigmask);
  if (nfds > NS_SELECT_MAX_FDS)
    {
      errno = EINVAL;
      return -1;
    }

  // Let other Lisp threads have the lock for a moment, and poll the
  // caller's sets meanwhile.  A zero time limit polls them in place.
  // Otherwise the poll works on copies, kept when it found a descriptor
  // ready: output that is already there (a child writing steadily) is
  // then reported at once, without a round trip through the watcher.
  struct timespec zero = {};
  bool zero_limit = timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0;
  fd_block polled_read, polled_write;
  int polled;
  if (zero_limit)
    polled = thread_select (pselect, nfds, readfds, writefds, exceptfds, timeout, sigmask);
  else if (nr > 0)
    {
      size_t bytes = set_bytes (nfds);
      if (readfds)
        memcpy (polled_read.words, readfds, bytes);
      if (writefds)
        memcpy (polled_write.words, writefds, bytes);
      polled = thread_select (pselect, nfds, readfds ? polled_read.as_fd_set () : nullptr,
                              writefds ? polled_write.as_fd_set () : nullptr, nullptr, &zero,
                              sigmask);
    }
  else
    polled = thread_select (pselect, 0, nullptr, nullptr, nullptr, &zero, sigmask);
  // The poll answers the wait: the loop still runs once, to dispatch what
  // the display has queued, but the watcher is not asked.
  bool answered = nr > 0 && (polled > 0 || (zero_limit && polled == 0));

  send_appdefined = false;
  if (answered)
    post_on_main_thread (polled > 0 ? polled : WAKEUP_TIMEOUT);
  else if (nr > 0)
    {
      {
        std::lock_guard<std::mutex> lock (select_mutex);
        select_nfds = nfds;
        select_valid = 0;
        size_t bytes = set_bytes (nfds);
        if (readfds)
          {
            select_readfds.zero ();
            memcpy (select_readfds.words, readfds, bytes);
            select_valid |= SELECT_HAVE_READ;
          }
        if (writefds)
          {
            select_writefds.zero ();
            memcpy (select_writefds.words, writefds, bytes);
            select_valid |= SELECT_HAVE_WRITE;
          }
        if (timeout)
          {
            select_timeout = *timeout;
            select_valid |= SELECT_HAVE_TMO;
          }
        waiting_generation = ++select_generation;
      }
      write_selfpipe ('g');
    }
  else if (timeout)
    {
      // Rounded up: a limit of a fraction of a millisecond still waits.
      double ms = std::ceil (double (timeout->tv_sec) * 1e3 + double (timeout->tv_nsec) / 1e6);
      guint interval = guint (std::min (ms, double (G_MAXUINT)));
      timed_entry = g_timeout_add_full (G_PRIORITY_DEFAULT, interval, timeout_handler, nullptr,
                                        nullptr);
    }
  else
    // Nothing to wait for: dispatch what is queued and return.
    ns_send_appdefined (WAKEUP_INTERRUPTED);

  block_input ();
  input_event event;
  init_input_event (&event);
  tolva_event = &event;
  loop_sigmask = sigmask;
  ns_run_loop ();
  loop_sigmask = nullptr;
  tolva_event = nullptr;
  // Always tell the watcher, so that it never keeps an abandoned request.
  if (nr > 0 && !answered)
    write_selfpipe ('s');
  waiting_generation = 0;
  if (timed_entry)
    {
      g_source_remove (timed_entry);
      timed_entry = 0;
    }
  int value = last_appdefined_event_data;
  last_appdefined_event_data = WAKEUP_NONE;
  unblock_input ();

  if (value == WAKEUP_NONE || value == WAKEUP_INTERRUPTED)
    {
      errno = EINTR;
      return -1;
    }
  if (value == WAKEUP_TIMEOUT)
    return 0;
  if (answered)
    {
      // A zero time limit's poll left its result in the caller's sets.
      if (!zero_limit)
        copy_sets_out (readfds, writefds, polled_read, polled_write, nfds);
      return value;
    }
  {
    std::lock_guard<std::mutex> lock (select_mutex);
    copy_sets_out (readfds, writefds, select_readfds, select_writefds, select_nfds);
  }
  return value;
}
