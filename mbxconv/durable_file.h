// Checked file operations for replacing store files safely: every write,
// flush, sync, close and rename reports its failure with the system's
// reason, so that no failure passes for success.
#ifndef MBXCONV_DURABLE_FILE_H_
#define MBXCONV_DURABLE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "common/dos_text.h"

namespace mbx {

// "error : cannot <action> '<path>': <reason>", without a line break.
std::string error_line(std::string_view action, const std::string& path,
                       std::string_view reason);

// The system's text for the current errno.
std::string errno_text();

bool write_bytes(std::FILE* file, std::span<const std::uint8_t> bytes,
                 std::string& reason);

// Flushes the stream and has the system write it to stable storage.
bool sync_file(std::FILE* file, std::string& reason);

// sync_file, then close. The stream is closed in any case.
bool sync_and_close(dos::UniqueFile file, std::string& reason);

// Closes the stream, reporting a failed flush or close.
bool close_file(dos::UniqueFile file, std::string& reason);

// Has the system write every file of the file system that holds |path| to
// stable storage, with the directory entries: one commit for many files.
bool sync_file_system(const std::string& path, std::string& reason);

// Makes the entries of a directory (new, renamed files) survive a power cut.
bool sync_directory(const std::string& path, std::string& reason);

// Replaces |to| with |from| in one step.
bool rename_file(const std::string& from, const std::string& to,
                 std::string& reason);

}  // namespace mbx

#endif  // MBXCONV_DURABLE_FILE_H_
