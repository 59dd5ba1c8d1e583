// Copying permissions and access-control lists, judged by getfacl.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "portability/permissions.h"
#include "temp_tree.h"

namespace {

// The entries getfacl shows for NAME, one per line, without comments.
std::string
acl_text (const std::string &name)
{
  std::string text = command_line ("getfacl -c -p '" + name + "' 2>/dev/null");
  while (!text.empty () && text.back () == '\n')
    text.pop_back ();
  return text;
}

// Skip the test when the file system under /tmp keeps no lists.
bool
acls_supported (const temp_tree &t)
{
  t.file ("probe");
  int status;
  command_line ("setfacl -m u:nobody:r '" + t.path ("probe") + "' 2>&1", &status);
  return status == 0;
}

} // namespace

TEST (Permissions, ErrnoValidity)
{
  for (int e : { ENOENT, EBUSY, EINVAL, ENOTSUP, ENOSYS, EOPNOTSUPP })
    EXPECT_FALSE (acl_errno_valid (e)) << e;
  for (int e : { EACCES, EPERM, ENOTDIR, EIO, ENOMEM })
    EXPECT_TRUE (acl_errno_valid (e)) << e;
}

TEST (Permissions, CopyCarriesTheList)
{
  temp_tree t;
  if (!acls_supported (t))
    GTEST_SKIP () << "the file system under /tmp does not support access-control lists";
  t.file ("src");
  t.file ("dst");
  std::string src = t.path ("src"), dst = t.path ("dst");
  ASSERT_EQ (chmod (src.c_str (), 0640), 0);
  command_line ("setfacl -m u:nobody:r '" + src + "'");

  EXPECT_EQ (qcopy_acl (src.c_str (), -1, dst.c_str (), -1, 0640), 0);
  std::string text = acl_text (dst);
  EXPECT_NE (text.find ("user:nobody:r--"), std::string::npos) << text;
  EXPECT_EQ (text, acl_text (src));

  // By descriptors too.
  t.file ("dst2");
  int in = open (src.c_str (), O_RDONLY);
  int out = open (t.path ("dst2").c_str (), O_RDONLY);
  EXPECT_EQ (qcopy_acl (src.c_str (), in, t.path ("dst2").c_str (), out, 0640), 0);
  close (in);
  close (out);
  EXPECT_EQ (acl_text (t.path ("dst2")), acl_text (src));

  acl_t acl = acl_get_file (src.c_str (), ACL_TYPE_ACCESS);
  EXPECT_TRUE (acl_extended_nontrivial (acl));
  EXPECT_EQ (rpl_acl_entries (acl), 5);   // user, nobody, group, mask, other
  acl_free (acl);
  EXPECT_EQ (rpl_acl_entries (nullptr), 0);
}

TEST (Permissions, CopyWithoutListClearsTheDestination)
{
  temp_tree t;
  if (!acls_supported (t))
    GTEST_SKIP () << "the file system under /tmp does not support access-control lists";
  t.file ("src");
  t.file ("dst");
  std::string src = t.path ("src"), dst = t.path ("dst");
  command_line ("setfacl -m u:nobody:rw '" + dst + "'");
  ASSERT_NE (acl_text (dst).find ("user:nobody"), std::string::npos);

  EXPECT_EQ (qcopy_acl (src.c_str (), -1, dst.c_str (), -1, 0604), 0);
  EXPECT_EQ (acl_text (dst), "user::rw-\ngroup::---\nother::r--");
  struct stat st;
  ASSERT_EQ (stat (dst.c_str (), &st), 0);
  EXPECT_EQ (st.st_mode & 07777, 0604u);

  acl_t acl = acl_get_file (dst.c_str (), ACL_TYPE_ACCESS);
  EXPECT_FALSE (acl_extended_nontrivial (acl));
  acl_free (acl);
}

TEST (Permissions, Failures)
{
  temp_tree t;
  t.file ("file");
  t.file ("dst");
  std::string dst = t.path ("dst");

  // A missing source reads as having no list; the mode is still set.
  EXPECT_EQ (qcopy_acl (t.path ("missing").c_str (), -1, dst.c_str (), -1, 0600), 0);
  struct stat st;
  ASSERT_EQ (stat (dst.c_str (), &st), 0);
  EXPECT_EQ (st.st_mode & 07777, 0600u);

  // A real error reading the source: -2.
  EXPECT_EQ (qcopy_acl (t.path ("file/x").c_str (), -1, dst.c_str (), -1, 0600), -2);

  // A failure to set the mode: -1.
  errno = 0;
  EXPECT_EQ (qcopy_acl (t.path ("file").c_str (), -1, t.path ("none/x").c_str (), -1,
                        0600),
             -1);
  EXPECT_EQ (errno, ENOENT);
}

TEST (Permissions, DestinationWithoutListSupport)
{
  // A pipe takes a mode but keeps no list: a plain source copies onto it,
  // a source with a list fails.
  temp_tree t;
  if (!acls_supported (t))
    GTEST_SKIP () << "the file system under /tmp does not support access-control lists";
  int fds[2];
  ASSERT_EQ (pipe (fds), 0);
  t.file ("plain");
  EXPECT_EQ (qcopy_acl (t.path ("plain").c_str (), -1, nullptr, fds[1], 0600), 0);
  errno = 0;
  EXPECT_EQ (qcopy_acl (t.path ("probe").c_str (), -1, nullptr, fds[1], 0600), -1);
  EXPECT_FALSE (acl_errno_valid (errno)) << errno;
  close (fds[0]);
  close (fds[1]);
}
