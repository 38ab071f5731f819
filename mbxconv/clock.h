// The one thing mbxconv asks of the machine besides its files: the local
// time, which goes into every routing header. The real implementation is
// HostClock; tests use a fixed clock.
#ifndef MBXCONV_CLOCK_H_
#define MBXCONV_CLOCK_H_

namespace mbx {

struct LocalTime {
  int year = 0;    // in full, e.g. 1992
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime local_time() = 0;
};

// The machine's clock and time zone.
class HostClock final : public Clock {
 public:
  LocalTime local_time() override;
};

}  // namespace mbx

#endif  // MBXCONV_CLOCK_H_
