// The run's threads: a pool that works through one job's items at a time,
// and the starting of threads for it and for the Closer.
//
// Threads only make the run faster, so a thread that cannot be started
// (the machine or the account is at its limit of processes) is no error:
// each pool goes on with the threads it has, down to none, and the user
// sees nothing of it.
#ifndef MBXCONV_WORKERS_H_
#define MBXCONV_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace mbx {

class ThreadStarter {
 public:
  // Starts at most |startable| threads in all; tests lower it to make the
  // later ones fail as the system would.
  explicit ThreadStarter(
      std::size_t startable = std::numeric_limits<std::size_t>::max())
      : startable_(startable) {}

  // Starts a thread running |body| and adds it to |threads|; false, with
  // nothing started, when the thread cannot be started.
  bool start(std::vector<std::jthread>& threads,
             const std::function<void()>& body);

 private:
  std::size_t startable_;
};

// Threads that call a job's function for each of its items; made once, so
// that no job waits for threads to start.
class Workers {
 public:
  Workers(std::size_t threads, ThreadStarter& starter);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Calls |each| with every index below |items|, once each, and returns:
  // at once on the threads, or, with none, after doing the job itself.
  // |each| must not throw. One job at a time: wait() before the next.
  void start(std::size_t items, std::function<void(std::size_t)> each);
  // Returns once every item of the job is done.
  void wait();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(std::size_t)> each_;
  std::size_t items_ = 0;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  bool ending_ = false;
  // Last, so that the threads end before what they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace mbx

#endif  // MBXCONV_WORKERS_H_
