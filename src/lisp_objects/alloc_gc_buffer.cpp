// The collector's side of buffers, whose record the buffer code owns: the
// values a buffer holds beyond its counted Lisp slots, the two static
// buffer records as roots, and the markers that die with a collection.
// Installed through the collector's hooks.

#include "lisp_objects/alloc_gc.h"
#include "buffers/buffer.h"

static void
trace_buffer (vectorlike_header *header)
{
  auto *v = reinterpret_cast<lisp_vector *> (header);
  gc_push_values (v->contents, header->size & PSEUDOVECTOR_SIZE_MASK);
  mark_buffer (reinterpret_cast<buffer *> (header), gc_push_value, mark_interval_tree);
}

static void
mark_static_buffers (void)
{
  mark_buffer_roots (mark_object);
}

// Markers that die are taken off their buffers' chains before the vector
// sweep frees them; live buffers are counted.
static void
sweep_buffers (void)
{
  unchain_dead_markers ();
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    gcstat.total_buffers++;
  // The static records are not swept; they may have been marked as
  // values.
  buffer_defaults.header.size &= ~ARRAY_MARK_FLAG;
  buffer_local_symbols.header.size &= ~ARRAY_MARK_FLAG;
}

// Function pointers do not survive in a dump: installed on every start.
static void
install_buffer_hooks (void)
{
  gc_set_pvec_hooks (PVEC_BUFFER, trace_buffer, nullptr);
  register_gc_mark_function (mark_static_buffers);
  register_gc_sweep_function (sweep_buffers);
}

void
syms_of_alloc_gc_buffer (void)
{
  pdumper_do_now_and_after_load_impl (install_buffer_hooks);
}
