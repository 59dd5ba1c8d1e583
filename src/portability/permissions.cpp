// Copying a file's permissions, its access-control list included.

#include "portability/permissions.h"

#include <acl/libacl.h>
#include <cerrno>
#include <sys/stat.h>

// Copies a file's mode and access list to another file, reached by descriptor or by name.
// qcopy_acl reads the source into a permission_context, applies the mode and then the list to the
// destination, and releases the context. A null list in the context stands both for a list that
// the mode fully describes and for a source without list support. The errno test here decides, for
// reading and for writing, whether a failed list call counts as an error.
bool
acl_errno_valid (int errnum)
{
  switch (errnum)
    {
    case EBUSY:
    case EINVAL:
    case ENOENT:
    case ENOSYS:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return false;
    default:
      return true;
    }
}

bool
acl_extended_nontrivial (acl_t acl)
{
  // acl_equiv_mode gives -1 on failure, which also counts as non-trivial, so a list that cannot be
  // judged is kept.
  return acl && acl_equiv_mode (acl, nullptr) != 0;
}

int
rpl_acl_entries (acl_t acl)
{
  if (!acl)
    return 0;
  int count = 0;
  acl_entry_t entry;
  for (int id = ACL_FIRST_ENTRY; acl_get_entry (acl, id, &entry) > 0; id = ACL_NEXT_ENTRY)
    count++;
  return count;
}

int
chmod_or_fchmod (const char *name, int desc, mode_t mode)
{
  return desc != -1 ? fchmod (desc, mode) : chmod (name, mode);
}

static acl_t
read_acl (const char *name, int desc)
{
  return desc != -1 ? acl_get_fd (desc) : acl_get_file (name, ACL_TYPE_ACCESS);
}

int
get_permissions (const char *name, int desc, mode_t mode, permission_context *ctx)
{
  ctx->mode = mode;
  ctx->acl = read_acl (name, desc);
  if (!ctx->acl)
    return acl_errno_valid (errno) ? -1 : 0;
  if (!acl_extended_nontrivial (ctx->acl))
    {
      // Only the mode again: the mode bits carry it.
      acl_free (ctx->acl);
      ctx->acl = nullptr;
    }
  return 0;
}

int
set_acls (permission_context *ctx, const char *name, int desc, bool *acls_set)
{
  int ret = 0;
  if (ctx->acl)
    {
      ret = (desc != -1 ? acl_set_fd (desc, ctx->acl)
             : acl_set_file (name, ACL_TYPE_ACCESS, ctx->acl));
      // An unsupported facility is forgiven only when the mode already says as much as the list;
      // failing to carry a non-trivial list stays an error.
      if (ret != 0 && !acl_errno_valid (errno) && !acl_extended_nontrivial (ctx->acl))
        ret = 0;
    }
  else
    {
      // No list to carry: a list the destination has must go, leaving the
      // plain list of the mode that was just set.
      acl_t existing = read_acl (name, desc);
      if (!existing)
        ret = acl_errno_valid (errno) ? -1 : 0;
      else
        {
          bool nontrivial = acl_extended_nontrivial (existing);
          acl_free (existing);
          if (nontrivial)
            {
              acl_t plain = acl_from_mode (ctx->mode);
              if (!plain)
                ret = -1;
              else
                {
                  ret = (desc != -1 ? acl_set_fd (desc, plain)
                         : acl_set_file (name, ACL_TYPE_ACCESS, plain));
                  int err = errno;
                  acl_free (plain);
                  errno = err;
                }
            }
        }
    }
  *acls_set = true;
  return ret;
}

int
set_permissions (permission_context *ctx, const char *name, int desc)
{
  // The mode goes first: on a file with an extended list, chmod's group bits change the mask
  // entry, so the list written afterwards must have the last word.
  if (chmod_or_fchmod (name, desc, ctx->mode) != 0)
    return -1;
  bool acls_set = false;
  return set_acls (ctx, name, desc, &acls_set);
}

void
free_permission_context (permission_context *ctx)
{
  if (ctx->acl)
    {
      acl_free (ctx->acl);
      ctx->acl = nullptr;
    }
}

int
qcopy_acl (const char *src_name, int source_desc, const char *dst_name,
           int dest_desc, mode_t mode)
{
  permission_context ctx;
  // A failed read leaves ctx.acl null, so there is nothing to release on this path.
  if (get_permissions (src_name, source_desc, mode, &ctx) != 0)
    return -2;
  int ret = set_permissions (&ctx, dst_name, dest_desc);
  int err = errno;
  free_permission_context (&ctx);
  errno = err;
  return ret;
}
