// The native form of write-region that writes to a descriptor the caller
// owns (temporary files, input files of subprocesses).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lisp_test.h"
#include "os_services/fileio_rw.h"
#include "run_tolva.h"

// A descriptor of 0 or more is written to as it is: at its offset, not
// closed, not synced, no file opened by name.
TEST (WriteRegionDescriptor, WritesToTheCallersDescriptor)
{
  char dir[] = "/tmp/tolva-wr-XXXXXX";
  ASSERT_NE (mkdtemp (dir), nullptr);
  std::string name = std::string (dir) + "/t";
  int fd = open (name.c_str (), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, "head:", 5), 5);

  lisp_value err = catch_signal ([&] {
    write_region (build_string ("body"), Qnil, build_string (name.c_str ()), Qnil, Qnil, Qnil,
                  Qnil, fd);
    write_region (build_string ("+more"), Qnil, build_string (name.c_str ()), Qnil, Qnil,
                  Qnil, Qnil, fd);
  });
  EXPECT_TRUE (NILP (err));
  // Still open: the caller closes it.
  EXPECT_NE (fcntl (fd, F_GETFD), -1);
  ASSERT_EQ (lseek (fd, 0, SEEK_SET), 0);
  EXPECT_EQ (run_tolva::slurp (fd), "head:body+more");
  EXPECT_EQ (close (fd), 0);
  unlink (name.c_str ());
  rmdir (dir);
}

// Offsets: integers and integral floats in range; anything else is a
// `file-offset' type error.
TEST (WriteRegionDescriptor, FileOffsets)
{
  EXPECT_EQ (file_offset (make_fixnum (0)), 0);
  EXPECT_EQ (file_offset (make_float (4294967296.0)), 4294967296LL);
  for (lisp_value bad : { make_fixnum (-1), make_float (0.5), make_float (9223372036854775808.0),
                          build_string ("1"), Qnil })
    {
      lisp_value err = catch_signal ([&] { file_offset (bad); });
      ASSERT_TRUE (CONSP (err));
      EXPECT_TRUE (EQ (XCAR (err), Qwrong_type_argument));
      EXPECT_TRUE (EQ (XCAR (XCDR (err)), Qfile_offset));
    }
}
