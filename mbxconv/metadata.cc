#include "mbxconv/metadata.h"

#include <cerrno>

namespace mbx {

int give_owner(File& temp, const Owner& old) {
  Owner now;
  if (int error = temp.owner(now)) return error;
  if (now.uid != old.uid || now.gid != old.gid) {
    int error = temp.set_owner(old.uid, old.gid);
    // Not root: a member of the old group may still hand the file to it.
    if (error == EPERM && now.gid != old.gid) {
      error = temp.set_owner(now.uid, old.gid);
    }
    if (error != 0 && error != EPERM) return error;
  }
  // After the owner: a change of owner clears the set-id bits.
  return temp.set_mode(old.mode);
}

}  // namespace mbx
