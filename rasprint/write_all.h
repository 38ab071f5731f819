// Writing a whole buffer to a descriptor, through short writes and calls a
// signal interrupts: the printer and the held copy of a piped page both
// need every byte or the reason why not.
#ifndef RASPRINT_WRITE_ALL_H_
#define RASPRINT_WRITE_ALL_H_

#include <cstdint>
#include <span>

namespace rasprint {

// Writes every byte of |bytes| to |fd|. Returns 0 once all are written, or
// the errno of the write that failed.
int write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace rasprint

#endif  // RASPRINT_WRITE_ALL_H_
