// Closes files on a few threads of its own.
//
// Renaming a new text over an old one frees the old file inside the rename,
// under the directory's lock, one file after the other; on a file system
// that discards freed blocks that free is most of the rename's time. Held
// open across its rename, the old file is freed by its last close instead,
// which the Closer does off the renaming thread and several at a time.
// Files go to its threads in groups, so that a thread wakes once a group
// rather than once a file.
#ifndef MBXCONV_CLOSER_H_
#define MBXCONV_CLOSER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mbxconv/file_system.h"
#include "mbxconv/workers.h"

namespace mbx {

class Closer {
 public:
  // At most |held| files are held in all, waiting for a thread or being
  // closed by one; with no threads (none asked for, or none that |starter|
  // could start) every file is closed at once. A thread takes |group| files
  // at a time, or what is left when the Closer finishes.
  Closer(std::size_t threads, std::size_t held, ThreadStarter& starter,
         std::size_t group = kGroup);
  ~Closer() { finish(); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  // Groups of 64 wake the threads a few hundred times a run, not once a
  // file, and still let several threads close a batch side by side.
  static constexpr std::size_t kGroup = 64;

  // Closes |file| later, or now when |held| files are held already. A failed
  // close is not reported: the files are only held, never written.
  void close_later(std::unique_ptr<File> file);
  // Closes every file still waiting and ends the threads.
  void finish();

 private:
  void close_files();

  using Group = std::vector<std::unique_ptr<File>>;

  const std::size_t held_limit_;
  const std::size_t group_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // The group being filled, then the full ones no thread has taken yet.
  Group filling_;
  std::deque<Group> full_;
  // Files in |filling_| and |full_| and in the threads' hands.
  std::size_t held_ = 0;
  bool finishing_ = false;
  // Last, so that the threads end before what they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace mbx

#endif  // MBXCONV_CLOSER_H_
