/*
 * Runs a job's items on threads that share one mutex and one condition variable. start() publishes
 * a job, the threads take indexes until none is left, and the one that finishes last wakes wait().
 * With no threads, start() does the items itself and wait() returns at once.
 */
#include "mbxconv/workers.h"

#include <exception>

namespace mbx {

bool ThreadStarter::start(std::vector<std::jthread>& threads,
                          const std::function<void()>& body) {
  if (startable_ == 0) return false;
  try {
    threads.reserve(threads.size() + 1);
    threads.emplace_back(body);
  } catch (const std::exception&) {
    // std::system_error when the system has no thread to give, or
    // std::bad_alloc.
    return false;
  }
  --startable_;
  return true;
}

Workers::Workers(std::size_t threads, ThreadStarter& starter) {
  for (std::size_t i = 0; i < threads; ++i) {
    if (!starter.start(threads_, [this] { work(); })) break;
  }
}

Workers::~Workers() {
  {
    std::lock_guard hold(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  // The threads join as threads_ goes.
}

void Workers::start(std::size_t items, std::function<void(std::size_t)> each) {
  if (threads_.empty()) {
    for (std::size_t i = 0; i < items; ++i) each(i);
    return;
  }
  {
    std::lock_guard hold(mutex_);
    each_ = std::move(each);
    items_ = items;
    next_ = 0;
    done_ = 0;
  }
  changed_.notify_all();
}

void Workers::wait() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [this] { return done_ == items_; });
}

void Workers::work() {
  std::unique_lock hold(mutex_);
  for (;;) {
    changed_.wait(hold, [this] { return ending_ || next_ < items_; });
    if (ending_) return;
    std::size_t item = next_++;
    // Released while the item runs, so that other threads can take items meanwhile.
    hold.unlock();
    each_(item);
    hold.lock();
    // Counts finished items, not taken ones, since the last index taken may not be the last to
    // finish.
    if (++done_ == items_) changed_.notify_all();
  }
}

}  // namespace mbx
