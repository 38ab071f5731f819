// What a file that replaces another keeps of it, as cp -a keeps it: owner,
// group, permission bits, ACL and extended attributes.
#ifndef MBXCONV_METADATA_H_
#define MBXCONV_METADATA_H_

#include <string>

#include "mbxconv/file_system.h"

namespace mbx {

struct Metadata {
  Owner owner;
  Attributes attributes;
};

// What |file| has.
[[nodiscard]] int read_metadata(File& file, Metadata& metadata);

// Gives |temp|, which is to replace a file that has |old|, the same owner
// and group, attributes (an ACL that |temp| took from its directory's
// default goes) and permission bits, before it is synced. An attribute the
// runner may not set (trusted.* and security.* need privilege) stays as it
// is, as it would for cp -a; any other failure is returned.
// |default_acl|: |temp|'s directory may have a default ACL (see
// PinnedDirectory); where it has none, a |temp| whose |old| has no
// attributes has none to compare or remove, and they are not listed.
[[nodiscard]] int give_metadata(File& temp, const Metadata& old,
                                bool default_acl = true);

// Why |runner| cannot give a new file the owner and group of |owner| (only
// root gives files away; anyone else keeps files of its own, in a group
// it belongs to), or nothing when it can.
std::string cannot_keep(const Runner& runner, const Owner& owner);

}  // namespace mbx

#endif  // MBXCONV_METADATA_H_
