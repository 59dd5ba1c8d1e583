// File-change notification: `kqueue-add-watch', `kqueue-rm-watch' and
// `kqueue-valid-p'.  Changes reach Lisp as (file-notify EVENT CALLBACK)
// input events.
//
// The kernel side is one inotify instance, watched by the wait loop.
// Each watch holds an O_PATH descriptor of its file (never following a
// final symbolic link): its number is the watch descriptor Lisp sees, it
// pins the inode the watch is about, and an inotify watch is set on that
// inode through it.  Watches of one inode share the inotify watch, whose
// mask covers what all of them asked for.  One pass of the callback
// reads every queued inotify event and merges the events of each watch
// into one set of notes (delete, write, extend, attrib, link, rename,
// revoke); a directory's write runs one comparison of its listing, which
// tells which entries were created, deleted, renamed or changed.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"
#include "os_services/dired.h"
#include "os_services/fileio.h"
#include "command_loop/keyboard.h"
#include "portability/unique_fd.h"
#include "os_services/process.h"
#include "os_services/process_record.h"
#include "os_services/sysdep_io.h"

// ---- Notes ----

// What happened to a watched file, as a bit set.  Each action of FLAGS
// but `create' has one; `create' comes only from directory comparison.
constexpr unsigned note_delete = 1u << 0;
constexpr unsigned note_write = 1u << 1;
constexpr unsigned note_extend = 1u << 2;
constexpr unsigned note_attrib = 1u << 3;
constexpr unsigned note_link = 1u << 4;
constexpr unsigned note_rename = 1u << 5;
constexpr unsigned note_revoke = 1u << 6;
// Notes that end the watch once their event is queued.
constexpr unsigned notes_ending_watch = note_delete | note_rename | note_revoke;

// Entry events of a directory that change its listing.
constexpr uint32_t entry_change_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// The notes of the actions in FLAGS; other elements are ignored.
static unsigned
flags_notes (lisp_value flags)
{
  unsigned notes = 0;
  for (lisp_value tail = flags; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value a = XCAR (tail);
      notes |= (EQ (a, Qdelete) ? note_delete
                : EQ (a, Qwrite) ? note_write
                : EQ (a, Qextend) ? note_extend
                : EQ (a, Qattrib) ? note_attrib
                : EQ (a, Qlink) ? note_link
                : EQ (a, Qrename) ? note_rename
                : EQ (a, Qrevoke) ? note_revoke
                : 0u);
    }
  return notes;
}

// The inotify events that can raise NOTES on a file or (DIRECTORY) a
// directory; 0 when none can.
static uint32_t
notes_inotify_mask (unsigned notes, bool directory)
{
  uint32_t mask = 0;
  if (notes & note_delete)
    // The inode outlives its last name while our descriptor holds it, so
    // IN_DELETE_SELF waits for the close: the unlink shows as IN_ATTRIB
    // with no link left.
    mask |= IN_DELETE_SELF | IN_ATTRIB;
  if (notes & note_write)
    mask |= directory ? entry_change_events : IN_MODIFY;
  if (notes & note_extend)
    mask |= IN_MODIFY;
  if (notes & (note_attrib | note_link))
    mask |= IN_ATTRIB;
  if (notes & note_rename)
    mask |= IN_MOVE_SELF;
  if (notes & note_revoke)
    mask |= IN_UNMOUNT;
  return mask;
}

// ---- Watches ----

namespace {

// A directory entry as the comparison sees it ("." and ".." left out).
struct dir_entry
{
  ino_t ino;
  std::string name;               // the system's bytes
  struct timespec mtime, ctime;
  off_t size;
};

struct watch_state
{
  std::string name;               // the watched file's system bytes
  int wd = -1;                    // the inode's inotify watch; -1 when none
  // A directory watched for `delete': the inotify watch of its parent.
  // Removing a directory sends the directory itself nothing while our
  // descriptor holds it, so its deletion shows as its entry leaving the
  // parent.  -1 when none.
  int parent_wd = -1;
  unsigned notes = 0;             // the notes FLAGS asked for
  bool directory = false;
  // The file as the last pass saw it: growth, link counts and lost
  // events are judged against it.
  off_t size = 0;
  nlink_t nlink = 0;
  struct timespec mtime = {}, ctime = {};
  std::vector<dir_entry> listing; // directories: at the last comparison
};

// The users of one inotify watch, in the order they came: the watches of
// its inode, and the directory watches whose parent it is.
struct inode_record
{
  std::vector<int> sharers;
  std::vector<int> children;
};

// What one pass read for one inotify watch.
struct pass_events
{
  int wd;
  uint32_t self = 0;              // events of the inode itself
  uint32_t entries = 0;           // entry_change_events of a directory's entries
  bool subdir_deleted = false;    // a directory entry was removed
  bool resync = false;            // the queue overflowed: events may be lost
  bool maybe_gone = false;        // the parent lost a directory: this one?
};

} // namespace

// The inotify instance, -1 while there is no watch.
static int inotify_fd = -1;
// The watches, by watch descriptor.  Each also has its entry
// (DESCRIPTOR FILE FLAGS CALLBACK) in watch_list, which holds the Lisp
// values; a descriptor is a current watch when it has both.
static std::map<int, watch_state> watches;
static lisp_value watch_list;
// The users of each inotify watch.
static std::map<int, inode_record> inode_watches;

static bool
timespec_equal (const struct timespec &a, const struct timespec &b)
{
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Record ST as the state the next pass compares with.
static void
remember_state (watch_state &w, const struct stat &st)
{
  w.size = st.st_size;
  w.nlink = st.st_nlink;
  w.mtime = st.st_mtim;
  w.ctime = st.st_ctim;
}

// Set (with IN_MASK_ADD: widen) the inotify watch of the inode that the
// O_PATH descriptor FD (of the file NAME) stands for, or with PARENT of
// its parent directory.  Through /proc/self/fd the watch lands on that
// very inode whatever became of NAME; without /proc, NAME itself is
// watched.  The inotify watch descriptor, or -1 with errno.
static int
watch_inode (int fd, const std::string &name, uint32_t mask, bool parent = false)
{
  char path[sizeof "/proc/self/fd//.." + 3 * sizeof (int)];
  snprintf (path, sizeof path, parent ? "/proc/self/fd/%d/.." : "/proc/self/fd/%d", fd);
  int wd = inotify_add_watch (inotify_fd, path, mask);
  if (wd < 0 && errno == ENOENT && access ("/proc/self/fd", F_OK) != 0)
    wd = (parent ? inotify_add_watch (inotify_fd, (name + "/..").c_str (), mask)
          : inotify_add_watch (inotify_fd, name.c_str (), mask | IN_DONT_FOLLOW));
  return wd;
}

// The users of inotify watch WD changed: drop it when none is left, else
// narrow the kernel's mask to what they ask for.  A failure to narrow
// leaves the wider mask, whose extra events each pass drops.
static void
settle_inode_watch (int wd)
{
  auto it = inode_watches.find (wd);
  if (it == inode_watches.end ())
    return;
  const inode_record &r = it->second;
  if (r.sharers.empty () && r.children.empty ())
    {
      inode_watches.erase (it);
      inotify_rm_watch (inotify_fd, wd);
      return;
    }
  uint32_t mask = r.children.empty () ? 0 : IN_DELETE | IN_ONLYDIR;
  for (int d : r.sharers)
    {
      const watch_state &w = watches.at (d);
      mask |= notes_inotify_mask (w.notes, w.directory);
    }
  bool by_child = r.sharers.empty ();
  int user = by_child ? r.children.front () : r.sharers.front ();
  int got = watch_inode (user, watches.at (user).name, mask, by_child);
  // The way there may lead to another inode now: that watch is none of
  // ours.
  if (got >= 0 && got != wd && !inode_watches.count (got))
    inotify_rm_watch (inotify_fd, got);
}

// Close the inotify instance once no watch is left.
static void
close_queue_if_unused (void)
{
  if (inotify_fd < 0 || !watches.empty ())
    return;
  delete_read_fd (inotify_fd);
  tolva_close (inotify_fd);
  inotify_fd = -1;
}

// Take DESCRIPTOR out of the user list V.
static void
drop_user (std::vector<int> &v, int descriptor)
{
  auto at = std::find (v.begin (), v.end (), descriptor);
  if (at != v.end ())
    v.erase (at);
}

// End the watch DESCRIPTOR: its inotify shares, its descriptor and its
// entry go; the last watch takes the inotify instance with it.
static void
remove_watch (int descriptor)
{
  auto it = watches.find (descriptor);
  eassert (it != watches.end ());
  int wd = it->second.wd, parent_wd = it->second.parent_wd;
  if (inode_watches.count (wd))
    drop_user (inode_watches.at (wd).sharers, descriptor);
  if (inode_watches.count (parent_wd))
    drop_user (inode_watches.at (parent_wd).children, descriptor);
  settle_inode_watch (wd);
  settle_inode_watch (parent_wd);
  tolva_close (descriptor);
  watches.erase (it);
  watch_list = Fdelq (Fassq (make_fixnum (descriptor), watch_list), watch_list);
  close_queue_if_unused ();
}

// ---- Directory listings ----

// The entries of the directory NAME, sorted by name, into OUT; false with
// errno when it cannot be read.  An entry that vanishes while it is
// looked at is left out.
static bool
list_directory (const std::string &name, std::vector<dir_entry> &out)
{
  unique_fd fd (tolva_open (name.c_str (), O_RDONLY | O_DIRECTORY, 0));
  if (!fd)
    return false;
  DIR *d = fdopendir (fd.get ());
  if (!d)
    {
      int err = errno;
      fd.reset ();
      errno = err;
      return false;
    }
  fd.release ();
  dir_stream dir (d);
  out.clear ();
  for (;;)
    {
      errno = 0;
      struct dirent *dp = readdir (dir.dir);
      if (!dp)
        {
          if (errno != 0)
            return false;
          break;
        }
      if (strcmp (dp->d_name, ".") == 0 || strcmp (dp->d_name, "..") == 0)
        continue;
      struct stat st;
      if (fstatat (dir.fd (), dp->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      out.push_back ({ st.st_ino, dp->d_name, st.st_mtim, st.st_ctim, st.st_size });
    }
  std::sort (out.begin (), out.end (),
             [] (const dir_entry &a, const dir_entry &b) { return a.name < b.name; });
  return true;
}

// ---- Events ----

// Queue the event (DESCRIPTOR ACTIONS FILE [FILE1]) of the watch ENTRY
// with those of ACTIONS its FLAGS asked for; nothing when none is left.
// FILE1 (nil: none) is the new name of a rename.
static void
generate_event (lisp_value entry, lisp_value actions, lisp_value file, lisp_value file1)
{
  lisp_value flags = XCAR (XCDR (XCDR (entry)));
  lisp_value callback = XCAR (XCDR (XCDR (XCDR (entry))));
  lisp_value kept = Qnil;
  for (lisp_value tail = actions; CONSP (tail); tail = XCDR (tail))
    if (!NILP (Fmemq (XCAR (tail), flags)))
      kept = Fcons (XCAR (tail), kept);
  if (NILP (kept))
    return;
  kept = Fnreverse (kept);
  lisp_value descriptor = XCAR (entry);
  lisp_value event = (NILP (file1) ? list3 (descriptor, kept, file)
                      : list4 (descriptor, kept, file, file1));
  store_file_notify_event (list2 (event, callback));
}

// The full name of the entry NAME (system bytes) of the directory FILE.
static lisp_value
entry_file_name (lisp_value file, const std::string &name)
{
  lisp_value decoded = decode_file_name (make_unibyte_string (name.data (),
                                                              ptrdiff_t (name.size ())));
  bool slash = SBYTES (file) > 0 && SREF (file, SBYTES (file) - 1) == '/';
  lisp_value parts[] = { file, build_string ("/"), decoded };
  if (slash)
    parts[1] = empty_unibyte_string;
  return Fconcat (3, parts);
}

// Compare the directory listing OLD with NEW, the fresh one, and queue
// an event for each change through the watch ENTRY.  An entry found by
// inode under another name was renamed; a name whose inode changed was
// replaced (a write, or the far end of a rename seen in this pass); an
// inode gone with its name was deleted; what is left of NEW was created.
static void
compare_listings (lisp_value entry, const std::vector<dir_entry> &old_list,
                  const std::vector<dir_entry> &new_list)
{
  lisp_value file = XCAR (XCDR (entry));
  auto emit = [&] (lisp_value action, const std::string &name, const std::string *name1) {
    generate_event (entry, list1 (action), entry_file_name (file, name),
                    name1 ? entry_file_name (file, *name1) : Qnil);
  };

  std::vector<bool> taken (new_list.size ());
  // NEW's entries by inode (hard links share one, in NEW's order) and by
  // name.
  std::unordered_map<ino_t, std::vector<size_t>> by_inode;
  std::unordered_map<std::string, size_t> by_name;
  for (size_t i = 0; i < new_list.size (); i++)
    {
      by_inode[new_list[i].ino].push_back (i);
      by_name.emplace (new_list[i].name, i);
    }
  // New entries that took a name whose old inode vanished, and names that
  // a rename of this pass made.
  std::vector<size_t> replaced;
  std::unordered_map<std::string, int> renamed;

  for (const dir_entry &o : old_list)
    {
      size_t found = SIZE_MAX;
      auto same = by_inode.find (o.ino);
      if (same != by_inode.end ())
        for (size_t i : same->second)
          if (!taken[i])
            {
              found = i;
              break;
            }
      if (found != SIZE_MAX)
        {
          const dir_entry &n = new_list[found];
          taken[found] = true;
          if (o.name != n.name)
            {
              emit (Qrename, o.name, &n.name);
              renamed[n.name]++;
            }
          else
            {
              if (!timespec_equal (o.mtime, n.mtime))
                emit (Qwrite, o.name, nullptr);
              if (!timespec_equal (o.ctime, n.ctime))
                emit (Qattrib, o.name, nullptr);
            }
          continue;
        }
      auto named = by_name.find (o.name);
      if (named != by_name.end () && !taken[named->second])
        {
          taken[named->second] = true;
          replaced.push_back (named->second);
          continue;
        }
      auto moved = std::find_if (replaced.begin (), replaced.end (),
                                 [&] (size_t i) { return new_list[i].ino == o.ino; });
      if (moved != replaced.end ())
        {
          emit (Qrename, o.name, &new_list[*moved].name);
          replaced.erase (moved);
          continue;
        }
      auto took_over = renamed.find (o.name);
      if (took_over != renamed.end ())
        {
          if (--took_over->second == 0)
            renamed.erase (took_over);
          continue;
        }
      emit (Qdelete, o.name, nullptr);
    }

  for (size_t i = 0; i < new_list.size (); i++)
    if (!taken[i])
      {
        emit (Qcreate, new_list[i].name, nullptr);
        if (new_list[i].size != 0)
          emit (Qwrite, new_list[i].name, nullptr);
      }
  for (size_t i : replaced)
    emit (Qwrite, new_list[i].name, nullptr);
}

// A write in the watched directory DESCRIPTOR (entry ENTRY): compare its
// listing with a fresh one.  When the name no longer is a directory the
// watch reports `delete', unless NOTES already say so.
static void
refresh_directory (int descriptor, lisp_value entry, unsigned notes)
{
  std::string name = watches.at (descriptor).name;
  struct stat st;
  if (stat (name.c_str (), &st) != 0 || !S_ISDIR (st.st_mode))
    {
      if (!(notes & note_delete))
        generate_event (entry, list1 (Qdelete), XCAR (XCDR (entry)), Qnil);
      return;
    }
  std::vector<dir_entry> fresh;
  // An unreadable directory keeps its listing for a later comparison.
  if (!list_directory (name, fresh))
    return;
  // The old listing moves out first: queuing events may run Lisp, which
  // may end this watch.
  std::vector<dir_entry> old_list = std::move (watches.at (descriptor).listing);
  compare_listings (entry, old_list, fresh);
  auto it = watches.find (descriptor);
  if (it != watches.end ())
    it->second.listing = std::move (fresh);
}

// The notes of watch W that the events E of one pass raise; ST is the
// file's state now, or null when it cannot be had.
static unsigned
raised_notes (const watch_state &w, const pass_events &e, const struct stat *st)
{
  uint32_t self = e.self;
  uint32_t entries = e.entries;
  if (e.resync && st)
    {
      // Events were lost: judge by the change of the file's state, and
      // compare a directory's listing in any case.
      if (st->st_nlink != w.nlink || !timespec_equal (st->st_ctim, w.ctime))
        self |= IN_ATTRIB;
      if (!w.directory && (st->st_size != w.size || !timespec_equal (st->st_mtim, w.mtime)))
        self |= IN_MODIFY;
      if (w.directory)
        entries |= IN_CREATE;
    }
  unsigned notes = 0;
  bool unlinked = st && st->st_nlink == 0;
  if ((self & IN_DELETE_SELF) || ((self & IN_ATTRIB) && unlinked) || (e.maybe_gone && unlinked))
    notes |= note_delete;
  if (w.directory ? (entries & entry_change_events) != 0 : (self & IN_MODIFY) != 0)
    notes |= note_write;
  if (!w.directory && (self & IN_MODIFY) && st && st->st_size > w.size)
    notes |= note_extend;
  if ((self & IN_ATTRIB) && (!st || st->st_nlink != 0))
    notes |= st && st->st_nlink != w.nlink ? note_link : note_attrib;
  if (self & IN_MOVE_SELF)
    notes |= note_rename;
  // IN_IGNORED alone: the kernel dropped the watch, which reports no more.
  if (self & (IN_UNMOUNT | IN_IGNORED))
    notes |= note_revoke;
  return notes & w.notes;
}

// Read what the inotify instance FD holds, at most a bounded number of
// reads (the rest waits for the next pass), into the events of each
// inotify watch, in the order the watches first appear.
static std::vector<pass_events>
read_inotify_events (int fd)
{
  std::vector<pass_events> seen;
  std::unordered_map<int, size_t> index;
  auto events_of = [&] (int wd) -> pass_events & {
    auto [slot, fresh] = index.emplace (wd, seen.size ());
    if (fresh)
      seen.push_back ({ wd });
    return seen[slot->second];
  };
  bool overflow = false;
  alignas (struct inotify_event) char buf[16 * 1024];
  for (int reads = 0; reads < 64; reads++)
    {
      ssize_t n = read (fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      for (char *p = buf; p < buf + n;)
        {
          auto *ev = reinterpret_cast<struct inotify_event *> (p);
          p += sizeof *ev + ev->len;
          if (ev->mask & IN_Q_OVERFLOW)
            {
              overflow = true;
              continue;
            }
          if (!inode_watches.count (ev->wd))
            continue;
          pass_events &e = events_of (ev->wd);
          if (ev->len == 0)
            e.self |= ev->mask;
          else
            {
              e.entries |= ev->mask & entry_change_events;
              if ((ev->mask & IN_DELETE) && (ev->mask & IN_ISDIR))
                e.subdir_deleted = true;
            }
        }
    }
  if (overflow)
    for (const auto &[wd, users] : inode_watches)
      {
        pass_events &e = events_of (wd);
        e.resync = true;
        e.subdir_deleted = true;
      }
  // A directory gone from a parent may be a watched one.  (Indexes, not
  // references: events_of may grow SEEN.)
  for (size_t i = 0, n = seen.size (); i < n; i++)
    if (seen[i].subdir_deleted)
      for (int d : inode_watches.at (seen[i].wd).children)
        {
          int wd = watches.at (d).wd;
          if (inode_watches.count (wd))
            events_of (wd).maybe_gone = true;
        }
  return seen;
}

// The kernel let go of inotify watch WD: its users have it no more.
static void
forget_inode_watch (int wd)
{
  auto it = inode_watches.find (wd);
  if (it == inode_watches.end ())
    return;
  for (int d : it->second.sharers)
    watches.at (d).wd = -1;
  for (int d : it->second.children)
    watches.at (d).parent_wd = -1;
  inode_watches.erase (it);
}

// The wait loop's callback for the inotify instance FD: one pass.
static void
kqueue_callback (int fd, void *)
{
  // First the notes of every watch, from native state alone; then the
  // events, each watch looked up again, since queuing may run Lisp.
  std::vector<std::pair<int, unsigned>> work;
  for (const pass_events &e : read_inotify_events (fd))
    {
      auto users = inode_watches.find (e.wd);
      if (users == inode_watches.end ())
        continue;
      for (int d : users->second.sharers)
        {
          watch_state &w = watches.at (d);
          struct stat st;
          bool have = fstat (d, &st) == 0;
          unsigned notes = raised_notes (w, e, have ? &st : nullptr);
          if (have)
            remember_state (w, st);
          if (notes)
            work.emplace_back (d, notes);
        }
      if (e.self & IN_IGNORED)
        forget_inode_watch (e.wd);
    }

  for (auto [descriptor, notes] : work)
    {
      lisp_value entry = Fassq (make_fixnum (descriptor), watch_list);
      if (NILP (entry))
        continue;
      lisp_value file = XCAR (XCDR (entry));
      // Pushed in this order, the list reads in the reverse one.
      lisp_value actions = Qnil;
      if (notes & note_delete)
        actions = Fcons (Qdelete, actions);
      if (notes & note_write)
        {
          if (watches.at (descriptor).directory)
            refresh_directory (descriptor, entry, notes);
          else
            actions = Fcons (Qwrite, actions);
        }
      if (notes & note_extend)
        actions = Fcons (Qextend, actions);
      if (notes & note_attrib)
        actions = Fcons (Qattrib, actions);
      if (notes & note_link)
        actions = Fcons (Qlink, actions);
      if (notes & note_rename)
        actions = Fcons (Qrename, actions);
      if (notes & note_revoke)
        actions = Fcons (Qrevoke, actions);
      if (!NILP (actions))
        generate_event (entry, actions, file, Qnil);
      if ((notes & notes_ending_watch) && watches.count (descriptor)
          && !NILP (Fassq (make_fixnum (descriptor), watch_list)))
        remove_watch (descriptor);
    }
}

// ---- Lisp interface ----

// How many watches may exist: the soft limit on open descriptors less 50
// for the editor's other files (206 when the limit cannot be read).
static intmax_t
watch_limit (void)
{
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) != 0)
    return 256 - 50;
  intmax_t soft = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > INT32_MAX
                    ? INT32_MAX : intmax_t (rl.rlim_cur);
  return soft - 50;
}

// Make the inotify instance and give it to the wait loop, unless it
// exists.
static void
open_queue (void)
{
  if (inotify_fd >= 0)
    return;
  unique_fd fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC));
  if (fd.get () >= MAXDESC)
    {
      fd.reset ();
      errno = EMFILE;
    }
  if (!fd)
    report_file_notify_error ("File watching is not available", Qnil);
  inotify_fd = fd.release ();
  add_read_fd (inotify_fd, kqueue_callback, nullptr);
}

DEFUN ("kqueue-add-watch", Fkqueue_add_watch, Skqueue_add_watch, 3, 3, 0,
       doc: /* Add a watch for filesystem events pertaining to FILE.

This arranges for filesystem events pertaining to FILE to be reported
to Tolva.  Use `file-notify-add-watch' instead of directly invoking this
function.

The returned value is a descriptor for the added watch.  If the file
cannot be watched for some reason, this function signals a
`file-notify-error' error.

FLAGS is a list of events to be watched for.  It can include the
following symbols:

  `create' -- FILE was created
  `delete' -- FILE was deleted
  `write'  -- FILE has changed
  `extend' -- FILE was extended
  `attrib' -- a FILE attribute was changed
  `link'   -- a FILE's link count was changed
  `rename' -- FILE was moved to FILE1
  `revoke' -- FILE was unmounted

When any event happens, Tolva will call the CALLBACK function passing
it a single argument EVENT, which is of the form

  (DESCRIPTOR ACTIONS FILE [FILE1])

DESCRIPTOR is the same object as the one returned by this function.
ACTIONS is a list of events.

FILE is the name of the file whose event is being reported.  FILE1
will be reported only in case of the `rename' event.  This is always
the new file name of the file that FILE named.  */)
  (lisp_value file, lisp_value flags, lisp_value callback)
{
  CHECK_STRING (file);
  file = Fdirectory_file_name (Fexpand_file_name (file, Qnil));
  if (NILP (Ffile_exists_p (file)))
    report_file_errno ("File does not exist", file, ENOENT);
  CHECK_LIST (flags);
  if (!FUNCTIONP (callback))
    xsignal1 (Qinvalid_function, callback);

  intmax_t count = intmax_t (watches.size ());
  if (count > watch_limit ())
    xsignal2 (Qfile_notify_error,
              build_string ("File watching not possible, no file descriptor left"),
              make_fixnum (count));

  open_queue ();
  // A failure below leaves no watch behind, nor an idle instance.
  struct queue_guard
  {
    ~queue_guard () { close_queue_if_unused (); }
  } queue_guard;

  lisp_value encoded = encode_file_name (file);
  std::string name (SSDATA (encoded), size_t (SBYTES (encoded)));
  // Held here until the watch is recorded, so that every failure closes it.
  unique_fd owner (tolva_open (name.c_str (), O_PATH | O_NOFOLLOW | O_NONBLOCK, 0));
  int fd = owner.get ();
  if (fd < 0)
    report_file_error ("File cannot be opened", file);
  struct stat st;
  if (fstat (fd, &st) != 0)
    {
      int err = errno;
      report_file_errno ("File cannot be opened", file, err);
    }

  watch_state w;
  w.name = name;
  w.notes = flags_notes (flags);
  w.directory = S_ISDIR (st.st_mode);
  remember_state (w, st);
  // Listed before the inotify watch is set: a change in between is still
  // found by the next comparison, which starts from this listing.
  if (w.directory && !list_directory (name, w.listing))
    {
      int err = errno;
      report_file_errno ("Cannot watch file", file, err);
    }
  uint32_t mask = notes_inotify_mask (w.notes, w.directory);
  if (mask)
    {
      w.wd = watch_inode (fd, name, mask | IN_MASK_ADD);
      if (w.wd < 0)
        {
          int err = errno;
          report_file_errno ("Cannot watch file", file, err);
        }
      // Without the parent's watch a removed directory goes unnoticed;
      // the rest of the watch still works, so a parent that cannot be
      // watched is no error.
      if (w.directory && (w.notes & note_delete))
        {
          int parent = watch_inode (fd, name, IN_DELETE | IN_ONLYDIR | IN_MASK_ADD, true);
          if (parent >= 0 && parent != w.wd)
            w.parent_wd = parent;
        }
    }

  lisp_value descriptor = make_fixnum (fd);
  lisp_value entry = list4 (descriptor, file, flags, callback);
  watch_list = Fcons (entry, watch_list);
  if (w.wd >= 0)
    inode_watches[w.wd].sharers.push_back (fd);
  if (w.parent_wd >= 0)
    inode_watches[w.parent_wd].children.push_back (fd);
  watches.emplace (fd, std::move (w));
  owner.release ();
  return descriptor;
}

DEFUN ("kqueue-rm-watch", Fkqueue_rm_watch, Skqueue_rm_watch, 1, 1, 0,
       doc: /* Remove an existing WATCH-DESCRIPTOR.

WATCH-DESCRIPTOR should be an object returned by `kqueue-add-watch'.  */)
  (lisp_value watch_descriptor)
{
  if (!FIXNUMP (watch_descriptor)
      || NILP (Fassq (watch_descriptor, watch_list)))
    xsignal2 (Qfile_notify_error, build_string ("Not a watch descriptor"), watch_descriptor);
  remove_watch (int (XFIXNUM (watch_descriptor)));
  return Qt;
}

DEFUN ("kqueue-valid-p", Fkqueue_valid_p, Skqueue_valid_p, 1, 1, 0,
       doc: /* Check a watch specified by its WATCH-DESCRIPTOR.

WATCH-DESCRIPTOR should be an object returned by `kqueue-add-watch'.

A watch can become invalid if the file or directory it watches is
deleted, or if the watcher thread exits abnormally for any other
reason.  Removing the watch by calling `kqueue-rm-watch' also makes it
invalid.  */)
  (lisp_value watch_descriptor)
{
  return FIXNUMP (watch_descriptor) && !NILP (Fassq (watch_descriptor, watch_list)) ? Qt : Qnil;
}

// ---- Registration ----

// A dumped image starts with no watch: the descriptors died with the
// process that made them.
static void
forget_watches (void)
{
  watch_list = Qnil;
}

void
syms_of_kqueue (void)
{
  DEFSYM (Qcreate, "create");
  DEFSYM (Qdelete, "delete");
  DEFSYM (Qwrite, "write");
  DEFSYM (Qextend, "extend");
  DEFSYM (Qattrib, "attrib");
  DEFSYM (Qlink, "link");
  DEFSYM (Qrename, "rename");
  DEFSYM (Qrevoke, "revoke");
  DEFSYM (Qkqueue, "kqueue");

  defsubr (&Skqueue_add_watch);
  defsubr (&Skqueue_rm_watch);
  defsubr (&Skqueue_valid_p);

  staticpro (&watch_list);
  pdumper_do_now_and_after_load_impl (forget_watches);
  Fprovide (Qkqueue, Qnil);
}
