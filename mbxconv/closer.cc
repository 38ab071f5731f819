/*
 * Files given to close_later() gather in one group under the mutex, and a full group moves to a
 * queue that the threads in close_files() empty. A file that cannot be held, for want of threads
 * or room or after finish() has begun, is closed by the caller outside the lock. finish() queues
 * the partial group, wakes the threads and joins them.
 */
#include "mbxconv/closer.h"

#include <algorithm>

namespace mbx {

Closer::Closer(std::size_t threads, std::size_t held, ThreadStarter& starter,
               std::size_t group)
    // A group larger than the files held could never fill.
    : held_limit_(held),
      group_(std::max<std::size_t>(1, std::min(group, held))) {
  if (held == 0) return;
  for (std::size_t i = 0; i < threads; ++i) {
    if (!starter.start(threads_, [this] { close_files(); })) break;
  }
}

void Closer::close_later(std::unique_ptr<File> file) {
  {
    std::lock_guard hold(mutex_);
    if (!threads_.empty() && !finishing_ && held_ < held_limit_) {
      filling_.push_back(std::move(file));
      ++held_;
      if (filling_.size() == group_) {
        full_.push_back(std::move(filling_));
        // A moved-from vector has unspecified contents, so it is cleared before the next group
        // fills it.
        filling_.clear();
        ready_.notify_one();
      }
      return;
    }
  }
  // Held files are never written: a failed close loses nothing.
  static_cast<void>(file->close());
}

void Closer::finish() {
  {
    std::lock_guard hold(mutex_);
    finishing_ = true;
    if (!filling_.empty()) {
      full_.push_back(std::move(filling_));
      filling_.clear();
    }
  }
  ready_.notify_all();
  for (std::jthread& thread : threads_) thread.join();
  threads_.clear();
}

void Closer::close_files() {
  std::unique_lock hold(mutex_);
  for (;;) {
    ready_.wait(hold, [this] { return finishing_ || !full_.empty(); });
    // Finishing alone does not end a thread: groups still queued are closed first.
    if (full_.empty()) return;
    Group group = std::move(full_.front());
    full_.pop_front();
    hold.unlock();
    for (std::unique_ptr<File>& file : group) {
      static_cast<void>(file->close());
    }
    std::size_t closed = group.size();
    // Freed before they count as closed.
    group.clear();
    hold.lock();
    held_ -= closed;
  }
}

}  // namespace mbx
