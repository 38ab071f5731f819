/*
 * Carries a file's owner, group, permission bits and attributes over to the file that will replace
 * it, and tells beforehand whether a runner could keep the owner and group. What read_metadata
 * collects from the old file is what give_metadata compares with the new one, so an owner or
 * attribute that already matches is not set again.
 */
#include "mbxconv/metadata.h"

#include <algorithm>
#include <cerrno>

namespace mbx {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

bool may_not_set(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP;
}

}  // namespace

int read_metadata(File& file, Metadata& metadata) {
  if (int error = file.owner(metadata.owner)) return error;
  return file.attributes(metadata.attributes);
}

int give_metadata(File& temp, const Metadata& old, bool default_acl) {
  Owner now;
  if (int error = temp.owner(now)) return error;
  if (now.uid != old.owner.uid || now.gid != old.owner.gid) {
    if (int error = temp.set_owner(old.owner.uid, old.owner.gid)) return error;
  }
  // Stays empty when the listing is skipped. By then old.attributes is known to be empty too, so
  // neither the removal nor the loop below has anything to do.
  Attributes has;
  if (default_acl || !old.attributes.empty()) {
    if (int error = temp.attributes(has)) return error;
  }
  if (has.contains(kAccessAcl) && !old.attributes.contains(kAccessAcl)) {
    if (int error = temp.remove_attribute(kAccessAcl);
        error != 0 && !may_not_set(error)) {
      return error;
    }
  }
  for (const auto& [name, value] : old.attributes) {
    auto found = has.find(name);
    if (found != has.end() && found->second == value) continue;
    if (int error = temp.set_attribute(name, value);
        error != 0 && !may_not_set(error)) {
      return error;
    }
  }
  // Last: a change of owner clears the set-id bits, and the bits agree with
  // the ACL's, which they update.
  return temp.set_mode(old.owner.mode);
}

std::string cannot_keep(const Runner& runner, const Owner& owner) {
  if (runner.uid == 0) return {};
  if (owner.uid != runner.uid) {
    return "its owner, user " + std::to_string(owner.uid);
  }
  // Only this list is searched, so the runner's primary group counts only if it is in it.
  if (std::find(runner.groups.begin(), runner.groups.end(), owner.gid) ==
      runner.groups.end()) {
    return "its group, group " + std::to_string(owner.gid);
  }
  return {};
}

}  // namespace mbx
