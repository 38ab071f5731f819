/*
 * Opens libcups at run time and fills one static table of function pointers, through which the
 * CUPS code makes its calls. A load goes from dlopen to one dlsym per field, and the flag is set
 * only when every name was found. The table is filled in place, so a reference taken before
 * loading, as the printer code does at startup, sees the pointers afterwards. Until a load
 * succeeds its fields may be null or stale and must not be called.
 */
#include "rasprint/cups_library.h"

#include <dlfcn.h>

namespace rasprint {

namespace {

constexpr char kLibraryName[] = "libcups.so.2";

CupsLibrary library;
bool library_loaded = false;

// Function is deduced from the field, so the cast takes the type the CUPS header declares; nothing
// checks that the name matches the field.
template <typename Function>
bool look_up(void* handle, const char* name, Function& function) {
  void* symbol = dlsym(handle, name);
  function = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// The chain stops at the first missing name, which leaves dlerror describing that one.
bool look_up_all(void* handle, CupsLibrary& l) {
  return look_up(handle, "cupsServer", l.server) &&
         look_up(handle, "ippPort", l.port) &&
         look_up(handle, "cupsEncryption", l.encryption) &&
         look_up(handle, "cupsUser", l.user) &&
         look_up(handle, "httpConnect2", l.connect) &&
         look_up(handle, "httpClose", l.close) &&
         look_up(handle, "httpError", l.http_error) &&
         look_up(handle, "httpGetStatus", l.http_status) &&
         look_up(handle, "httpAssembleURIf", l.assemble_uri) &&
         look_up(handle, "httpSeparateURI", l.separate_uri) &&
         look_up(handle, "cupsGetNamedDest", l.get_named_dest) &&
         look_up(handle, "cupsFreeDests", l.free_dests) &&
         look_up(handle, "cupsGetOption", l.get_option) &&
         look_up(handle, "cupsParseOptions", l.parse_options) &&
         look_up(handle, "cupsAddOption", l.add_option) &&
         look_up(handle, "cupsFreeOptions", l.free_options) &&
         look_up(handle, "cupsEncodeOptions2", l.encode_options) &&
         look_up(handle, "ippNewRequest", l.new_request) &&
         look_up(handle, "ippDelete", l.delete_ipp) &&
         look_up(handle, "ippAddString", l.add_string) &&
         look_up(handle, "ippAddInteger", l.add_integer) &&
         look_up(handle, "ippFindAttribute", l.find_attribute) &&
         look_up(handle, "ippGetString", l.get_string) &&
         look_up(handle, "ippGetCount", l.get_count) &&
         look_up(handle, "ippGetInteger", l.get_integer) &&
         look_up(handle, "ippGetBoolean", l.get_boolean) &&
         look_up(handle, "cupsSendRequest", l.send_request) &&
         look_up(handle, "cupsWriteRequestData", l.write_request_data) &&
         look_up(handle, "cupsGetResponse", l.get_response) &&
         look_up(handle, "cupsDoRequest", l.do_request) &&
         look_up(handle, "cupsLastError", l.last_error) &&
         look_up(handle, "cupsLastErrorString", l.last_error_string);
}

}  // namespace

Reason load_cups_library() {
  if (library_loaded) return {};
  // RTLD_NOW makes unresolved symbols fail here, not in the middle of a job.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return Reason::format("printing to CUPS needs %s (package libcups2): %s",
                          kLibraryName, dlerror());
  }
  if (!look_up_all(handle, library)) {
    // Formatted before dlclose, which may replace the dlerror text. The flag stays false, so the
    // next call tries again.
    Reason reason = Reason::format("%s: %s", kLibraryName, dlerror());
    dlclose(handle);
    return reason;
  }
  library_loaded = true;
  return {};
}

const CupsLibrary& cups_library() { return library; }

}  // namespace rasprint
