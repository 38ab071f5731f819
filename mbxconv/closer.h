// Closes files on a few threads of its own.
//
// Renaming a new text over an old one frees the old file inside the rename,
// under the directory's lock, one file after the other; on a file system
// that discards freed blocks that free is most of the rename's time. Held
// open across its rename, the old file is freed by its last close instead,
// which the Closer does off the renaming thread and several at a time.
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
  // At most |waiting| files wait for a thread; with no threads (none asked
  // for, or none that |starter| could start) every file is closed at once.
  Closer(std::size_t threads, std::size_t waiting, ThreadStarter& starter);
  ~Closer() { finish(); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  // Closes |file| later, or now when |waiting| files wait already. A failed
  // close is not reported: the files are only held, never written.
  void close_later(std::unique_ptr<File> file);
  // Closes every file still waiting and ends the threads.
  void finish();

 private:
  void close_files();

  const std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<File>> files_;
  bool finishing_ = false;
  // Last, so that the threads end before what they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace mbx

#endif  // MBXCONV_CLOSER_H_
