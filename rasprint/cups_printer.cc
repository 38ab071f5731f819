#include "rasprint/cups_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef RASPRINT_WITH_CUPS
#include <cups/cups.h>
#include <dlfcn.h>
#endif

namespace rasprint {

#ifdef RASPRINT_WITH_CUPS

// The functions of libcups a job needs, looked up once.
struct CupsLibrary {
  decltype(&cupsServer) server;
  decltype(&ippPort) port;
  decltype(&cupsEncryption) encryption;
  decltype(&httpConnect2) connect;
  decltype(&httpClose) close;
  decltype(&cupsGetNamedDest) get_named_dest;
  decltype(&cupsFreeDests) free_dests;
  decltype(&cupsCreateJob) create_job;
  decltype(&cupsStartDocument) start_document;
  decltype(&cupsWriteRequestData) write_request_data;
  decltype(&cupsFinishDocument) finish_document;
  decltype(&cupsCancelJob2) cancel_job;
  decltype(&cupsLastErrorString) last_error_string;
};

namespace {

constexpr char kLibraryName[] = "libcups.so.2";

// Filled by the first load and kept to the end of the program, as libcups
// stays loaded: it keeps state of its own between calls.
CupsLibrary library;
bool library_loaded = false;

// |text| as a C string in |out|, cut to fit (CUPS names are shorter).
void copy_c_string(std::string_view text, std::span<char> out) {
  std::size_t length = std::min(text.size(), out.size() - 1);
  std::copy_n(text.data(), length, out.data());
  out[length] = '\0';
}

template <typename Function>
bool look_up(void* handle, const char* name, Function& function) {
  void* symbol = dlsym(handle, name);
  function = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

}  // namespace

bool CupsPrinter::load(const char*& reason) {
  if (!library_loaded) {
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::snprintf(reason_.data(), reason_.size(),
                    "printing to CUPS needs %s (package libcups2): %s",
                    kLibraryName, dlerror());
      reason = reason_.data();
      return false;
    }
    if (!look_up(handle, "cupsServer", library.server) ||
        !look_up(handle, "ippPort", library.port) ||
        !look_up(handle, "cupsEncryption", library.encryption) ||
        !look_up(handle, "httpConnect2", library.connect) ||
        !look_up(handle, "httpClose", library.close) ||
        !look_up(handle, "cupsGetNamedDest", library.get_named_dest) ||
        !look_up(handle, "cupsFreeDests", library.free_dests) ||
        !look_up(handle, "cupsCreateJob", library.create_job) ||
        !look_up(handle, "cupsStartDocument", library.start_document) ||
        !look_up(handle, "cupsWriteRequestData", library.write_request_data) ||
        !look_up(handle, "cupsFinishDocument", library.finish_document) ||
        !look_up(handle, "cupsCancelJob2", library.cancel_job) ||
        !look_up(handle, "cupsLastErrorString", library.last_error_string)) {
      std::snprintf(reason_.data(), reason_.size(), "%s: %s", kLibraryName,
                    dlerror());
      reason = reason_.data();
      dlclose(handle);
      return false;
    }
    library_loaded = true;
  }
  cups_ = &library;
  return true;
}

const char* CupsPrinter::cups_reason(const char* fallback) {
  // Kept apart: a cancel that follows would replace CUPS's last error.
  const char* text = cups_->last_error_string();
  std::snprintf(reason_.data(), reason_.size(), "%s",
                text != nullptr && *text != '\0' ? text : fallback);
  return reason_.data();
}

bool CupsPrinter::open(std::string_view destination, const char* title,
                       const char*& reason) {
  if (!load(reason)) return false;
  // NAME/INSTANCE, as lp takes them.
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
  // The server the CUPS clients would use. Reached first, so that a server
  // that is down is told apart from a destination it does not have.
  const char* server = cups_->server();
  server_ = cups_->connect(server, cups_->port(), nullptr, AF_UNSPEC,
                           cups_->encryption(), 1, 30000, nullptr);
  if (server_ == nullptr) {
    const char* why = cups_->last_error_string();
    std::snprintf(reason_.data(), reason_.size(),
                  "cannot reach the CUPS server %s: %s", server,
                  why != nullptr && *why != '\0' ? why : std::strerror(errno));
    reason = reason_.data();
    return false;
  }
  cups_dest_t* dest =
      cups_->get_named_dest(server_, queue.empty() ? nullptr : queue_name,
                            instance.empty() ? nullptr : instance_name);
  if (dest == nullptr) {
    reason = cups_reason(queue.empty() ? "no default destination"
                                       : "no such destination");
    return false;
  }
  std::snprintf(name_.data(), name_.size(), "%s", dest->name);
  job_ = cups_->create_job(server_, name_.data(), title, dest->num_options,
                           dest->options);
  cups_->free_dests(1, dest);
  if (job_ == 0) {
    reason = cups_reason("the job was refused");
    return false;
  }
  if (cups_->start_document(server_, name_.data(), job_, title, CUPS_FORMAT_RAW,
                            1) != HTTP_STATUS_CONTINUE) {
    reason = cups_reason("the document was refused");
    cancel();
    return false;
  }
  return true;
}

bool CupsPrinter::write(std::span<const std::uint8_t> bytes,
                        const char*& reason) {
  if (job_ == 0) {
    reason = "no job";
    return false;
  }
  if (cups_->write_request_data(server_,
                                reinterpret_cast<const char*>(bytes.data()),
                                bytes.size()) != HTTP_STATUS_CONTINUE) {
    reason = cups_reason("the data was refused");
    cancel();
    return false;
  }
  return true;
}

bool CupsPrinter::finish(const char*& reason) {
  if (job_ == 0) {
    reason = "no job";
    return false;
  }
  if (cups_->finish_document(server_, name_.data()) >
      IPP_STATUS_OK_EVENTS_COMPLETE) {
    reason = cups_reason("the document was refused");
    cancel();
    return false;
  }
  job_ = 0;
  return true;
}

void CupsPrinter::cancel() {
  if (job_ != 0) cups_->cancel_job(server_, name_.data(), job_, 0);
  job_ = 0;
}

void CupsPrinter::disconnect() {
  if (server_ != nullptr) cups_->close(server_);
  server_ = nullptr;
}

#else  // built without CUPS

bool CupsPrinter::open(std::string_view, const char*, const char*& reason) {
  reason = "this rasprint was built without CUPS printing";
  return false;
}

bool CupsPrinter::write(std::span<const std::uint8_t>, const char*& reason) {
  reason = "no job";
  return false;
}

bool CupsPrinter::finish(const char*& reason) {
  reason = "no job";
  return false;
}

void CupsPrinter::cancel() {}
void CupsPrinter::disconnect() {}

#endif

CupsPrinter::~CupsPrinter() {
  cancel();
  disconnect();
}

}  // namespace rasprint
