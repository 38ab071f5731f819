#include "rasprint/cups_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef RASPRINT_WITH_CUPS
#include <cups/cups.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "rasprint/cups_library.h"
#endif

#include "rasprint/page.h"
#include "rasprint/row_transform.h"

namespace rasprint {

#ifdef RASPRINT_WITH_CUPS

namespace {

// The make and model CUPS gives a queue without a driver.
constexpr char kRawQueueModel[] = "Local Raw Printer";
// PBM; CUPS names the PNM family so. At 100 pixels an inch the row of
// kRowPixels (640) is 6.40 inches wide, as the profiles print it.
constexpr char kImageFormat[] = "image/x-portable-anymap";
constexpr char kImageResolution[] = "100";
// How long libcups waits for the server to answer a connection; a remote
// server asked about its queue is given less.
constexpr int kConnectTimeoutMs = 30000;
constexpr int kRemoteConnectTimeoutMs = 10000;
// How long the second look at an unreachable server waits for an answer.
constexpr int kSecondLookMs = 5000;

// libcups's functions, filled in when the first job is opened.
const CupsLibrary& library = cups_library();

using Ipp = std::unique_ptr<ipp_t, DeleteIpp>;

}  // namespace

// Job options, in libcups's memory.
struct CupsOptions {
  CupsOptions() = default;
  ~CupsOptions() { library.free_options(count, list); }
  CupsOptions(const CupsOptions&) = delete;
  CupsOptions& operator=(const CupsOptions&) = delete;
  const char* get(const char* name) const {
    return library.get_option(name, count, list);
  }
  void add(const char* name, const char* value) {
    count = library.add_option(name, value, count, &list);
  }
  int count = 0;
  cups_option_t* list = nullptr;
};

namespace {

// |text| as a C string in |out|, cut to fit (CUPS names are shorter).
void copy_c_string(std::string_view text, std::span<char> out) {
  std::size_t length = std::min(text.size(), out.size() - 1);
  std::copy_n(text.data(), length, out.data());
  out[length] = '\0';
}

// A request about |printer_uri|, from this user.
Ipp new_request(ipp_op_t operation, const char* printer_uri) {
  Ipp request(library.new_request(operation));
  library.add_string(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI,
                     "printer-uri", nullptr, printer_uri);
  library.add_string(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME,
                     "requesting-user-name", nullptr, library.user());
  return request;
}

// The first value of the text or keyword |name| in |response|, or "".
const char* text_of(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute =
      library.find_attribute(response, name, IPP_TAG_ZERO);
  const char* text = attribute == nullptr
                         ? nullptr
                         : library.get_string(attribute, 0, nullptr);
  return text == nullptr ? "" : text;
}

int integer_of(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute =
      library.find_attribute(response, name, IPP_TAG_ZERO);
  return attribute == nullptr ? 0 : library.get_integer(attribute, 0);
}

// Why connecting to the CUPS server at |server| (a socket's path, or a
// host) and |port| fails: connect()'s error, or 0 when it connects now.
// A host name that does not resolve gives its resolver error in |lookup|.
int connect_error(const char* server, int port, int& lookup) {
  lookup = 0;
  if (server[0] == '/') {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(server) >= sizeof address.sun_path) return ENAMETOOLONG;
    std::strcpy(address.sun_path, server);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            ? 0
            : errno;
    close(fd);
    return error;
  }
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int status = getaddrinfo(server, service, &hints, &found); status != 0) {
    lookup = status;
    return 0;
  }
  int error = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      // libcups has already waited its while: a server that still does
      // not answer soon has timed out.
      pollfd request{fd, POLLOUT, 0};
      socklen_t length = sizeof error;
      error = poll(&request, 1, kSecondLookMs) == 1 &&
                      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                  ? error
                  : ETIMEDOUT;
    }
    close(fd);
    if (error == 0) break;
  }
  freeaddrinfo(found);
  return error;
}

// CUPS's words for a state: its message, or else its first reason.
const char* why(ipp_t* response, const char* message, const char* reasons) {
  const char* text = text_of(response, message);
  return *text != '\0' ? text : text_of(response, reasons);
}

}  // namespace

void DeleteIpp::operator()(ipp_t* ipp) const { library.delete_ipp(ipp); }
void FreeDest::operator()(cups_dest_t* dest) const {
  library.free_dests(1, dest);
}

Reason CupsPrinter::cups_reason(const char* fallback) const {
  // Taken now: a later call would replace CUPS's last error.
  const char* text = cups_->last_error_string();
  return Reason(text != nullptr && *text != '\0' ? text : fallback);
}

// Why a write of the request failed: the connection's own error when the
// bytes could not be sent, else the HTTP status that CUPS answered.
Reason CupsPrinter::write_reason() {
  int error = cups_->http_error(server_);
  if (error == 0) return cups_reason("the CUPS server refused the page");
  if (error == EPIPE || error == ECONNRESET) {
    // A server that refuses the page answers and closes the connection,
    // maybe before the write that failed: its answer is the reason.
    Ipp response(cups_->get_response(server_, resource_.data()));
    if (cups_->http_status(server_) >= HTTP_STATUS_BAD_REQUEST) {
      return cups_reason("the CUPS server refused the page");
    }
  }
  return Reason::format("the CUPS server %s: %s",
                        error == EPIPE || error == ECONNRESET
                            ? "closed the connection"
                            : "cannot be written to",
                        std::strerror(error));
}

Reason CupsPrinter::open(std::string_view destination, const char* options,
                         const char* title, std::uint64_t rows) {
  note_[0] = '\0';
  image_ = false;
  empty_page_ = false;
  needs_row_count_ = false;
  image_bytes_left_ = 0;
  if (Reason reason = load_cups_library()) return reason;
  cups_ = &library;
  // The server the CUPS clients would use. Reached first, so that a server
  // that is down is told apart from a destination it does not have.
  const char* server = cups_->server();
  server_ = cups_->connect(server, cups_->port(), nullptr, AF_UNSPEC,
                           cups_->encryption(), 1, kConnectTimeoutMs, nullptr);
  if (server_ == nullptr) return unreachable_reason(server);
  Reason reason = start_request(destination, options, title, rows);
  // A page that comes back with its row count opens again; the server
  // would not wait.
  if (reason || needs_row_count_) disconnect();
  return reason;
}

// libcups reports any failed connection alike; the reason is the one
// connect() gives, found by trying again. The server is named as it was
// given, with its port.
Reason CupsPrinter::unreachable_reason(const char* server) const {
  const int port = cups_->port();
  char name[300];
  if (server[0] == '/') {
    std::snprintf(name, sizeof name, "%s", server);
  } else {
    std::snprintf(name, sizeof name, "%s:%d", server, port);
  }
  int lookup = 0;
  int error = connect_error(server, port, lookup);
  const char* text = cups_->last_error_string();
  return Reason::format("cannot reach the CUPS server %s: %s", name,
                        lookup != 0  ? gai_strerror(lookup)
                        : error != 0 ? std::strerror(error)
                        : text != nullptr && *text != '\0' ? text
                                                           : "no connection");
}

Reason CupsPrinter::start_request(std::string_view destination,
                                  const char* options, const char* title,
                                  std::uint64_t rows) {
  Dest dest;
  if (Reason reason = find_destination(destination, dest)) return reason;
  if (Reason reason = refuses_jobs(*dest)) return reason;
  // The options of the line, then the destination's own (its lpoptions),
  // as lp gathers them.
  CupsOptions job_options;
  job_options.count =
      cups_->parse_options(options, job_options.count, &job_options.list);
  const bool raw_asked = job_options.get("raw") != nullptr;
  for (int i = 0; i < dest->num_options; ++i) {
    const cups_option_t& option = dest->options[i];
    if (job_options.get(option.name) == nullptr) {
      job_options.add(option.name, option.value);
    }
  }
  image_ = !raw_asked && takes_image(*dest);
  if (image_ && rows == kRowsUnknown) {
    needs_row_count_ = true;
    return {};
  }
  if (image_ && rows == 0) {
    // An image of no rows is no page: the driver would print nothing and
    // call the job failed.
    std::snprintf(note_.data(), note_.size(),
                  "the page has no rows: nothing was sent to '%s'",
                  name_.data());
    empty_page_ = true;
    return {};
  }
  if (job_options.get("job-name") == nullptr) {
    job_options.add("job-name", title);
  }
  job_options.add("document-format", image_ ? kImageFormat : CUPS_FORMAT_RAW);
  if (image_ && job_options.get("ppi") == nullptr) {
    job_options.add("ppi", kImageResolution);
  }
  return send_request(job_options, rows);
}

// Finds |destination| (NAME/INSTANCE, as lp takes them) on the server into
// |dest|, and the names the requests give it.
Reason CupsPrinter::find_destination(std::string_view destination, Dest& dest) {
  std::size_t slash = destination.find('/');
  std::string_view queue = destination;
  std::string_view instance;
  if (slash != std::string_view::npos) {
    queue = {destination.data(), slash};
    instance = {destination.data() + slash + 1, destination.size() - slash - 1};
  }
  char queue_name[256];
  char instance_name[256];
  copy_c_string(queue, queue_name);
  copy_c_string(instance, instance_name);
  dest.reset(cups_->get_named_dest(server_,
                                   queue.empty() ? nullptr : queue_name,
                                   instance.empty() ? nullptr : instance_name));
  if (dest == nullptr) {
    return cups_reason(queue.empty() ? "no default destination"
                                     : "no such destination");
  }
  std::snprintf(name_.data(), name_.size(), "%s", dest->name);
  cups_->assemble_uri(HTTP_URI_CODING_ALL, uri_.data(),
                      static_cast<int>(uri_.size()), "ipp", nullptr,
                      "localhost", cups_->port(), "/printers/%s", name_.data());
  std::snprintf(resource_.data(), resource_.size(), "/printers/%s",
                name_.data());
  return {};
}

// A queue that rejects jobs would refuse the page only once it has it
// all; asked first, it also says why.
Reason CupsPrinter::refuses_jobs(const cups_dest_t& dest) {
  const char* accepting = cups_->get_option("printer-is-accepting-jobs",
                                            dest.num_options, dest.options);
  if (accepting == nullptr || std::strcmp(accepting, "false") != 0) return {};
  Ipp queue_state = look_at_queue();
  return Reason::format("the queue '%s' rejects jobs: %s", name_.data(),
                        queue_state == nullptr
                            ? "(no reason given)"
                            : why(queue_state.get(), "printer-state-message",
                                  "printer-state-reasons"));
}

// Whether |dest| takes the page as an image; a class, or a queue that CUPS
// forwards to another server, takes what the queues behind it take, and
// one with queues of both kinds gets the image, with a note.
bool CupsPrinter::takes_image(const cups_dest_t& dest) {
  const char* model = cups_->get_option("printer-make-and-model",
                                        dest.num_options, dest.options);
  if (model != nullptr && std::strcmp(model, kRawQueueModel) == 0) {
    return false;
  }
  const char* type =
      cups_->get_option("printer-type", dest.num_options, dest.options);
  const long type_bits = type == nullptr ? 0 : std::strtol(type, nullptr, 10);
  if ((type_bits & (CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE)) == 0) {
    return true;
  }
  const Form form =
      form_of(server_, uri_.data(), "localhost", cups_->port(), 0);
  if (form == Form::kMixed) {
    std::snprintf(note_.data(), note_.size(),
                  "the %s '%s' has raw queues and queues with a driver: "
                  "the page went to it as an image",
                  (type_bits & CUPS_PRINTER_CLASS) ? "class" : "queue",
                  name_.data());
  }
  return form != Form::kRaw;
}

// Sends the Print-Job request with |job_options|, and, for an image of
// |rows| rows, its header.
Reason CupsPrinter::send_request(const CupsOptions& job_options,
                                 std::uint64_t rows) {
  Ipp request = new_request(IPP_OP_PRINT_JOB, uri_.data());
  cups_->encode_options(request.get(), job_options.count, job_options.list,
                        IPP_TAG_OPERATION);
  cups_->encode_options(request.get(), job_options.count, job_options.list,
                        IPP_TAG_JOB);
  if (cups_->send_request(server_, request.get(), resource_.data(),
                          CUPS_LENGTH_VARIABLE) != HTTP_STATUS_CONTINUE) {
    return cups_reason("the CUPS server refused the job");
  }
  sending_ = true;
  if (!image_) return {};
  // A PBM header, then the rows as they are: one bit a pixel, the first
  // the leftmost, 1 for ink, as a printer takes raster rows.
  char header[64];
  int length = std::snprintf(header, sizeof header, "P4\n%zu %llu\n",
                             kRowPixels, static_cast<unsigned long long>(rows));
  image_bytes_left_ = rows * kRowBytes;
  return send({reinterpret_cast<const std::uint8_t*>(header),
               static_cast<std::size_t>(length)});
}

Reason CupsPrinter::write(std::span<const std::uint8_t> bytes) {
  if (!sending_) return Reason("no job");
  if (image_) {
    if (bytes.size() > image_bytes_left_) {
      disconnect();
      return Reason("the page has more rows than it had when it was opened");
    }
    image_bytes_left_ -= bytes.size();
  }
  return send(bytes);
}

Reason CupsPrinter::send(std::span<const std::uint8_t> bytes) {
  http_status_t status = cups_->write_request_data(
      server_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (status != HTTP_STATUS_CONTINUE) {
    Reason reason = write_reason();
    disconnect();  // the request stays unfinished: no job
    return reason;
  }
  return {};
}

Reason CupsPrinter::finish() {
  if (!sending_) return empty_page_ ? Reason() : Reason("no job");
  if (image_ && image_bytes_left_ > 0) {
    // Stopped: a PBM cut short would print its missing rows black.
    disconnect();
    return {};
  }
  Ipp response(cups_->get_response(server_, resource_.data()));
  sending_ = false;
  if (cups_->last_error() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    Reason reason = cups_reason("the CUPS server refused the page");
    disconnect();
    return reason;
  }
  look_at_job(integer_of(response.get(), "job-id"));
  disconnect();
  return {};
}

// One look at the job and its queue once the page is queued: a job that
// waits for someone to act is worth a note. A look that fails says
// nothing; the page is queued all the same.
void CupsPrinter::look_at_job(int job) {
  std::array<char, 1024> note{};
  Ipp request = new_request(IPP_OP_GET_JOB_ATTRIBUTES, uri_.data());
  cups_->add_integer(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER,
                     "job-id", job);
  Ipp job_state(cups_->do_request(server_, request.release(), "/"));
  Ipp queue_state = look_at_queue();
  if (job_state == nullptr || queue_state == nullptr) return;
  const char* queue = name_.data();
  if (integer_of(job_state.get(), "job-state") == IPP_JSTATE_HELD) {
    std::snprintf(
        note.data(), note.size(), "%s-%d is held in '%s': %s", queue, job,
        queue, why(job_state.get(), "job-state-message", "job-state-reasons"));
  } else if (integer_of(queue_state.get(), "printer-state") ==
             IPP_PSTATE_STOPPED) {
    std::snprintf(note.data(), note.size(),
                  "%s-%d is queued, but the queue '%s' is stopped: %s", queue,
                  job, queue,
                  why(queue_state.get(), "printer-state-message",
                      "printer-state-reasons"));
  } else if (ipp_attribute_t* accepting = cups_->find_attribute(
                 queue_state.get(), "printer-is-accepting-jobs",
                 IPP_TAG_BOOLEAN);
             accepting != nullptr && !cups_->get_boolean(accepting, 0)) {
    std::snprintf(note.data(), note.size(),
                  "%s-%d is queued, but the queue '%s' rejects jobs: %s", queue,
                  job, queue,
                  why(queue_state.get(), "printer-state-message",
                      "printer-state-reasons"));
  }
  // After the class's note, if any.
  if (note[0] != '\0') {
    std::size_t kept = std::strlen(note_.data());
    std::snprintf(note_.data() + kept, note_.size() - kept, "%s%s",
                  kept > 0 ? "; " : "", note.data());
  }
}

// How the queue |uri| on the server |http|, reached as |host| and |port|,
// takes the page: raw when it is a raw queue, a class of raw queues, or a
// remote queue whose own server reports one of these; mixed for a class
// of both kinds; otherwise an image. What cannot be asked is an image, as
// a queue with a driver would take it.
CupsPrinter::Form CupsPrinter::form_of(_http_s* http, const char* uri,
                                       const char* host, int port, int depth) {
  // Classes of classes and queues forwarded on: a few steps at most.
  constexpr int kMostSteps = 4;
  Ipp state(cups_->do_request(
      http, new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri).release(), "/"));
  if (state == nullptr) return Form::kImage;
  if (std::strcmp(text_of(state.get(), "printer-make-and-model"),
                  kRawQueueModel) == 0) {
    return Form::kRaw;
  }
  if (depth >= kMostSteps) return Form::kImage;
  const int type = integer_of(state.get(), "printer-type");
  if (type & CUPS_PRINTER_CLASS) {
    ipp_attribute_t* members =
        cups_->find_attribute(state.get(), "member-names", IPP_TAG_NAME);
    const int count = members == nullptr ? 0 : cups_->get_count(members);
    int raw = 0;
    bool mixed = false;
    for (int i = 0; i < count; ++i) {
      const char* member = cups_->get_string(members, i, nullptr);
      char member_uri[1024];
      cups_->assemble_uri(HTTP_URI_CODING_ALL, member_uri,
                          static_cast<int>(sizeof member_uri), "ipp", nullptr,
                          host, port, "/printers/%s",
                          member == nullptr ? "" : member);
      Form form = form_of(http, member_uri, host, port, depth + 1);
      raw += form == Form::kRaw;
      mixed = mixed || form == Form::kMixed;
    }
    if (count > 0 && raw == count) return Form::kRaw;
    return raw > 0 || mixed ? Form::kMixed : Form::kImage;
  }
  if (type & CUPS_PRINTER_REMOTE) {
    char scheme[16];
    char user[256];
    char remote_host[256];
    char resource[1024];
    int remote_port = 0;
    char device[1024];
    std::snprintf(device, sizeof device, "%s",
                  text_of(state.get(), "device-uri"));
    if (cups_->separate_uri(HTTP_URI_CODING_ALL, device, scheme, sizeof scheme,
                            user, sizeof user, remote_host, sizeof remote_host,
                            &remote_port, resource,
                            sizeof resource) < HTTP_URI_STATUS_OK ||
        (std::strcmp(scheme, "ipp") != 0 && std::strcmp(scheme, "ipps") != 0)) {
      return Form::kImage;
    }
    http_t* remote = cups_->connect(
        remote_host, remote_port, nullptr, AF_UNSPEC,
        std::strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS
                                         : HTTP_ENCRYPTION_IF_REQUESTED,
        1, kRemoteConnectTimeoutMs, nullptr);
    if (remote == nullptr) return Form::kImage;
    Form form = form_of(remote, device, remote_host, remote_port, depth + 1);
    cups_->close(remote);
    return form;
  }
  return Form::kImage;
}

Ipp CupsPrinter::look_at_queue() {
  return Ipp(cups_->do_request(
      server_,
      new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri_.data()).release(), "/"));
}

void CupsPrinter::disconnect() {
  // Closing a connection in the middle of the request leaves CUPS an
  // unfinished request, which it drops.
  if (server_ != nullptr) cups_->close(server_);
  server_ = nullptr;
  sending_ = false;
}

#else  // built without CUPS

Reason CupsPrinter::open(std::string_view, const char*, const char*,
                         std::uint64_t) {
  note_[0] = '\0';
  return Reason("this rasprint was built without CUPS printing");
}

Reason CupsPrinter::write(std::span<const std::uint8_t>) {
  return Reason("no job");
}

Reason CupsPrinter::finish() { return Reason("no job"); }

void CupsPrinter::disconnect() {}

#endif

CupsPrinter::~CupsPrinter() { disconnect(); }

}  // namespace rasprint
