// Copying a file's permissions, its access-control list included, and
// telling real errors from those that mean lists are not supported.
//
// On this system lists are POSIX.1e access lists.  Every file has one, made
// of the three entries that mirror its mode bits; a list is "non-trivial"
// when it says more than the mode does, and only such a list is carried.
#pragma once

#include <sys/acl.h>
#include <sys/types.h>

struct permission_context
{
  mode_t mode;   // mode bits to set
  acl_t acl;     // the source's non-trivial list, or null
};

// Copy SOURCE's list and MODE onto DEST (a descriptor of -1 means "use the
// name").  0 on success; -2 when the source's permissions could not be
// read; -1 with errno when applying them failed.
int qcopy_acl (const char *src_name, int source_desc, const char *dst_name,
               int dest_desc, mode_t mode);

// Read NAME's (or DESC's) list into CTX, with MODE.  An unsupported list
// facility leaves CTX without a list and is not an error.  0 or -1.
int get_permissions (const char *name, int desc, mode_t mode, permission_context *ctx);

// Set CTX's mode bits, then its list, on NAME or DESC.  0 or -1.
int set_permissions (permission_context *ctx, const char *name, int desc);

// Apply CTX's list to NAME or DESC: without one, a non-trivial list there is
// replaced by the plain one of CTX's mode.  *ACLS_SET becomes true.
int set_acls (permission_context *ctx, const char *name, int desc, bool *acls_set);

// fchmod when DESC is not -1, else chmod of NAME.
int chmod_or_fchmod (const char *name, int desc, mode_t mode);

// Release CTX's list.
void free_permission_context (permission_context *ctx);

// False for the errors that only mean lists are missing or unsupported
// (ENOENT, EBUSY, EINVAL, ENOTSUP, ENOSYS, EOPNOTSUPP).
bool acl_errno_valid (int errnum);

// Whether ACL has entries beyond the three that mirror the mode bits.
bool acl_extended_nontrivial (acl_t acl);

// The number of entries of ACL; 0 for null.
int rpl_acl_entries (acl_t acl);
