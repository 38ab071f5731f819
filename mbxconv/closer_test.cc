/*
 * Checks on which thread, in what order and when the Closer closes its files. The fake files
 * append their id and thread to a shared Closes, whose mutex and condition variable let a test
 * wait for the threads instead of sleeping. A blocking file also stops at a gate in Closes, which
 * holds a thread in the middle of a group while the test looks at the limit on held files.
 */
#include "mbxconv/closer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mbx {
namespace {

// Who closed which file, and a gate that the closes of blocking files wait
// at until the test opens it.
struct Closes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  std::vector<std::thread::id> by;
  int entered_blocking = 0;
  bool gate_open = true;

  // Waits for at least |closes| closes, so a test that wants an exact number has to compare the
  // size afterwards.
  void wait_for(std::size_t closes) {
    std::unique_lock hold(mutex);
    changed.wait(hold, [&] { return order.size() >= closes; });
  }
  void open_gate() {
    std::lock_guard hold(mutex);
    gate_open = true;
    changed.notify_all();
  }
};

class ClosingFile final : public File {
 public:
  ClosingFile(Closes& closes, int id, bool blocking = false)
      : closes_(closes), id_(id), blocking_(blocking) {}

  int read(std::span<std::uint8_t>, std::size_t& got) override {
    got = 0;
    return 0;
  }
  int write(std::span<const std::uint8_t>) override { return 0; }
  int seek(std::uint64_t) override { return 0; }
  int truncate(std::uint64_t) override { return 0; }
  int sync() override { return 0; }
  int size(std::uint64_t& bytes) override {
    bytes = 0;
    return 0;
  }
  int owner(Owner&) override { return 0; }
  int set_owner(uid_t, gid_t) override { return 0; }
  int set_mode(mode_t) override { return 0; }
  int allocate(std::uint64_t) override { return 0; }
  int allocated(std::uint64_t& bytes) override {
    bytes = 0;
    return 0;
  }
  int attributes(Attributes&) override { return 0; }
  int set_attribute(const std::string&, const std::string&) override {
    return 0;
  }
  int remove_attribute(const std::string&) override { return 0; }
  int close() override {
    // Waiting at the gate releases this mutex, so other files can still record their closes while
    // a blocking one is stuck. Its own id is recorded after the gate opens, hence after theirs.
    std::unique_lock hold(closes_.mutex);
    if (blocking_) {
      ++closes_.entered_blocking;
      closes_.changed.notify_all();
      closes_.changed.wait(hold, [this] { return closes_.gate_open; });
    }
    closes_.order.push_back(id_);
    closes_.by.push_back(std::this_thread::get_id());
    closes_.changed.notify_all();
    // A failure is not the Closer's to report.
    return EIO;
  }

 private:
  Closes& closes_;
  const int id_;
  const bool blocking_;
};

TEST(Closer, ThreadsTakeFullGroupsAndFinishTakesTheRest) {
  Closes closes;
  ThreadStarter starter;
  // With groups of 4, ids 0 to 3 and 4 to 7 fill two groups, while 8 and 9 stay in a group that is
  // half full.
  Closer closer(2, 100, starter, 4);
  for (int id = 0; id < 10; ++id) {
    closer.close_later(std::make_unique<ClosingFile>(closes, id));
  }
  // Two full groups go to the threads; the last two files wait for more.
  closes.wait_for(8);
  {
    std::lock_guard hold(closes.mutex);
    EXPECT_EQ(closes.order.size(), 8u);
  }
  closer.finish();
  // Read without the mutex: finish() has joined the threads, so nothing else touches the record.
  ASSERT_EQ(closes.order.size(), 10u);
  for (std::thread::id by : closes.by) {
    EXPECT_NE(by, std::this_thread::get_id());
  }
  // After the finish nothing is held any more.
  closer.close_later(std::make_unique<ClosingFile>(closes, 10));
  EXPECT_EQ(closes.order.size(), 11u);
  EXPECT_EQ(closes.by.back(), std::this_thread::get_id());
}

TEST(Closer, FilesInAThreadsHandsCountAsHeld) {
  Closes closes;
  closes.gate_open = false;
  ThreadStarter starter;
  // One thread, three files held, groups of two: files 0 and 1 make the group it takes, and file 2
  // waits in the next one.
  Closer closer(1, 3, starter, 2);
  closer.close_later(std::make_unique<ClosingFile>(closes, 0, true));
  closer.close_later(std::make_unique<ClosingFile>(closes, 1));
  {
    // The thread has the first group and is stuck closing it.
    std::unique_lock hold(closes.mutex);
    closes.changed.wait(hold, [&] { return closes.entered_blocking == 1; });
  }
  closer.close_later(std::make_unique<ClosingFile>(closes, 2));
  // Three held: the fourth is closed at once, on the caller's thread.
  closer.close_later(std::make_unique<ClosingFile>(closes, 3));
  {
    std::lock_guard hold(closes.mutex);
    ASSERT_EQ(closes.order, std::vector<int>{3});
    EXPECT_EQ(closes.by[0], std::this_thread::get_id());
  }
  closes.open_gate();
  closer.finish();
  // File 3 was closed by the caller while the gate was shut; then the thread ends its group with 0
  // and 1, and finish() passes on file 2, alone in its group.
  EXPECT_EQ(closes.order, (std::vector<int>{3, 0, 1, 2}));
}

TEST(Closer, WithoutThreadsClosesAtOnce) {
  struct Case {
    std::size_t threads;
    std::size_t startable;
    std::size_t held;
  } cases[] = {{0, 8, 10}, {4, 0, 10}, {4, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.startable
                                    << " startable, " << c.held << " held");
    Closes closes;
    ThreadStarter starter(c.startable);
    Closer closer(c.threads, c.held, starter, 4);
    for (int id = 0; id < 3; ++id) {
      closer.close_later(std::make_unique<ClosingFile>(closes, id));
      EXPECT_EQ(closes.order.size(), static_cast<std::size_t>(id) + 1);
    }
  }
}

}  // namespace
}  // namespace mbx
