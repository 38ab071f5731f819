#include "mbxconv/closer.h"

namespace mbx {

Closer::Closer(std::size_t threads, std::size_t waiting, ThreadStarter& starter)
    : waiting_(waiting) {
  for (std::size_t i = 0; i < threads; ++i) {
    if (!starter.start(threads_, [this] { close_files(); })) break;
  }
}

void Closer::close_later(std::unique_ptr<File> file) {
  {
    std::lock_guard hold(mutex_);
    if (!threads_.empty() && !finishing_ && files_.size() < waiting_) {
      files_.push_back(std::move(file));
      ready_.notify_one();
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
  }
  ready_.notify_all();
  for (std::jthread& thread : threads_) thread.join();
  threads_.clear();
}

void Closer::close_files() {
  std::unique_lock hold(mutex_);
  for (;;) {
    ready_.wait(hold, [this] { return finishing_ || !files_.empty(); });
    if (files_.empty()) return;
    std::unique_ptr<File> file = std::move(files_.front());
    files_.pop_front();
    hold.unlock();
    static_cast<void>(file->close());
    hold.lock();
  }
}

}  // namespace mbx
