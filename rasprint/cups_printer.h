// A printer behind CUPS: the page goes to a destination as one Print-Job
// request, its bytes handed over as they come. CUPS makes the job only
// once it holds the whole request, so a page that is stopped or fails on
// the way leaves no job behind. libcups is loaded when the first job is
// opened, so that printing to a device needs nothing but the C library.
//
// The queue decides the form. A raw queue (no driver: CUPS reports its
// make and model as "Local Raw Printer") gets the stream a device gets,
// the profile's sequences included. Any other queue has a driver, a
// driverless printer's too, and gets the page as a PBM image, printed at
// 100 pixels an inch; the option raw sends it the device stream instead.
// A class is raw when every member is, and a remote queue (one CUPS
// forwards to another server) when the queue there is; a class of both
// kinds gets the image, with a note.
#ifndef RASPRINT_CUPS_PRINTER_H_
#define RASPRINT_CUPS_PRINTER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "rasprint/printer.h"

struct _http_s;      // libcups's connection to a server, http_t
struct _ipp_s;       // an IPP message, ipp_t
struct cups_dest_s;  // a destination, cups_dest_t

namespace rasprint {

struct CupsLibrary;
struct CupsOptions;
struct DeleteIpp {
  void operator()(_ipp_s* ipp) const;
};
struct FreeDest {
  void operator()(cups_dest_s* dest) const;
};

class CupsPrinter final : public Printer {
 public:
  CupsPrinter() = default;
  ~CupsPrinter();
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;

  // Starts the job titled |title| for a page of |rows| rows on
  // |destination| (NAME or NAME/INSTANCE; empty for the default
  // destination), with the job |options| as lp -o takes them. For a page
  // of unknown |rows| (kRowsUnknown) on a queue that takes the image,
  // starts nothing: the header needs the count (needs_row_count).
  Reason open(std::string_view destination, const char* options,
              const char* title, std::uint64_t rows);
  bool needs_row_count() const { return needs_row_count_; }

  // CUPS makes the job only once it holds the whole page: large pieces.
  bool takes_each_row() const override { return false; }
  bool takes_rows_only() const override { return image_; }
  Reason write(std::span<const std::uint8_t> bytes) override;
  // A page sent as an image that ends before its last row was stopped: it
  // is dropped, and nothing prints.
  Reason finish() override;
  const char* note() const override {
    return note_[0] == '\0' ? nullptr : note_.data();
  }

 private:
  using Dest = std::unique_ptr<cups_dest_s, FreeDest>;
  Reason start_request(std::string_view destination, const char* options,
                       const char* title, std::uint64_t rows);
  Reason find_destination(std::string_view destination, Dest& dest);
  Reason refuses_jobs(const cups_dest_s& dest);
  bool takes_image(const cups_dest_s& dest);
  Reason send_request(const CupsOptions& job_options, std::uint64_t rows);
  Reason send(std::span<const std::uint8_t> bytes);
  void look_at_job(int job);
  std::unique_ptr<_ipp_s, DeleteIpp> look_at_queue();
  enum class Form { kRaw, kImage, kMixed };
  Form form_of(_http_s* http, const char* uri, const char* host, int port,
               int depth);
  Reason unreachable_reason(const char* server) const;
  void disconnect();
  Reason cups_reason(const char* fallback) const;
  Reason write_reason();

  const CupsLibrary* cups_ = nullptr;
  _http_s* server_ = nullptr;  // the connection the page goes through
  bool sending_ = false;       // the request is open
  bool image_ = false;         // the page goes as a PBM image
  bool empty_page_ = false;    // an image of no rows: nothing to send
  bool needs_row_count_ = false;
  std::uint64_t image_bytes_left_ = 0;
  std::array<char, 256> name_{};  // the destination's own name
  std::array<char, 300> resource_{};
  std::array<char, 1024> uri_{};  // the destination's printer-uri
  std::array<char, 1024> note_{};
};

}  // namespace rasprint

#endif  // RASPRINT_CUPS_PRINTER_H_
