// The least a tool must do to give every message of a store a new first
// line the way mbxconv does: read the message, write the line and the text
// to a temporary file and rename it over the message. No sync per file;
// one for the whole file system at the end, as after cp -a.
// Usage: replace_floor DIR   (DIR holds pms/mail)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: replace_floor DIR\n");
    return 2;
  }
  const std::filesystem::path mail = std::filesystem::path(argv[1]) / "pms" / "mail";
  std::vector<std::filesystem::path> messages;
  for (const auto& entry : std::filesystem::directory_iterator(mail)) {
    messages.push_back(entry.path());
  }
  const std::string header = "R:920224/0905 12345@N0CALL.DB0XYZ via DB0XYZ RBX V1.42\r\n";
  std::vector<char> text(16 * 1024);
  for (const auto& path : messages) {
    int in = open(path.c_str(), O_RDONLY);
    std::string temp = path.string() + ".t$$";
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    ssize_t n = read(in, text.data(), text.size());
    if (n < 0 || write(out, header.data(), header.size()) < 0 ||
        write(out, text.data(), static_cast<std::size_t>(n)) != n) {
      return 1;
    }
    close(in);
    if (close(out) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) return 1;
  }
  int dir = open(mail.c_str(), O_RDONLY | O_DIRECTORY);
  return dir >= 0 && syncfs(dir) == 0 ? 0 : 1;
}
