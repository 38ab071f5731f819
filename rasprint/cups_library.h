// libcups, loaded when the first CUPS job is opened and never linked, so
// that printing to a device needs nothing but the C library. Built only
// with CUPS printing.
#ifndef RASPRINT_CUPS_LIBRARY_H_
#define RASPRINT_CUPS_LIBRARY_H_

#include <cups/cups.h>

#include "rasprint/report.h"

namespace rasprint {

// The functions of libcups a job needs, looked up once.
struct CupsLibrary {
  decltype(&cupsServer) server;
  decltype(&ippPort) port;
  decltype(&cupsEncryption) encryption;
  decltype(&cupsUser) user;
  decltype(&httpConnect2) connect;
  decltype(&httpClose) close;
  decltype(&httpError) http_error;
  decltype(&httpGetStatus) http_status;
  decltype(&httpAssembleURIf) assemble_uri;
  decltype(&httpSeparateURI) separate_uri;
  decltype(&cupsGetNamedDest) get_named_dest;
  decltype(&cupsFreeDests) free_dests;
  decltype(&cupsGetOption) get_option;
  decltype(&cupsParseOptions) parse_options;
  decltype(&cupsAddOption) add_option;
  decltype(&cupsFreeOptions) free_options;
  decltype(&cupsEncodeOptions2) encode_options;
  decltype(&ippNewRequest) new_request;
  decltype(&ippDelete) delete_ipp;
  decltype(&ippAddString) add_string;
  decltype(&ippAddInteger) add_integer;
  decltype(&ippFindAttribute) find_attribute;
  decltype(&ippGetString) get_string;
  decltype(&ippGetCount) get_count;
  decltype(&ippGetInteger) get_integer;
  decltype(&ippGetBoolean) get_boolean;
  decltype(&cupsSendRequest) send_request;
  decltype(&cupsWriteRequestData) write_request_data;
  decltype(&cupsGetResponse) get_response;
  decltype(&cupsDoRequest) do_request;
  decltype(&cupsLastError) last_error;
  decltype(&cupsLastErrorString) last_error_string;
};

// Loads libcups and looks its functions up, the first time; the library
// stays loaded to the end of the program, as it keeps state of its own
// between calls. Returns why it could not be loaded.
Reason load_cups_library();
// The functions, once load_cups_library succeeded.
const CupsLibrary& cups_library();

}  // namespace rasprint

#endif  // RASPRINT_CUPS_LIBRARY_H_
