// What stops a print: a key on the controlling terminal, which the print
// puts in a mode where each keystroke is seen at once, or a termination
// signal (interrupt, hang-up, terminate).
#ifndef RASPRINT_KEYBOARD_H_
#define RASPRINT_KEYBOARD_H_

#include <termios.h>

#include "rasprint/page.h"

namespace rasprint {

class Keyboard final : public StreamWait {
 public:
  // Notes the stop signals from now on, and takes the terminal when the
  // print runs in its foreground; a print without one never sees a key.
  Keyboard();
  // Gives the terminal its mode back.
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // True when a keystroke is waiting; it stays queued. Looks at the
  // terminal only once after each call of look_again: between two writes
  // to the printer a key cannot stop anything sooner.
  bool key_waiting();
  void look_again() { look_due_ = true; }
  // Removes the waiting keystroke.
  void read_key();
  // The stop signal received since the start, or 0.
  int stop_signal() const;

  // Waits up to |timeout_ms| (-1: without end) until a key is waiting, a
  // stop signal came, or |fd| (when not -1) has something to read. Returns
  // true when a key is waiting.
  bool wait(int fd, int timeout_ms);
  bool wait_for(int fd) override {
    return stop_signal() == 0 && !wait(fd, -1) && stop_signal() == 0;
  }

 private:
  int fd_ = -1;
  bool mode_changed_ = false;
  termios saved_mode_{};
  bool look_due_ = true;
};

}  // namespace rasprint

#endif  // RASPRINT_KEYBOARD_H_
