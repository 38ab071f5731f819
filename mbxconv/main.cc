// mbxconv: upgrades the mailbox store under ./pms to layout version 1.42.
//
// The upgrade is one-way, so it runs only when asked for plainly, with no
// argument at all: an argument it does not know is refused before anything
// is read.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mbxconv/clock.h"
#include "mbxconv/errors.h"
#include "mbxconv/file_system.h"
#include "mbxconv/upgrade.h"

namespace {

int upgrade_with(const mbx::UpgradeOptions& options) {
  // A reader that goes away (mbxconv | head) must not end the upgrade half
  // way: the lost lines are reported at the end instead.
  std::signal(SIGPIPE, SIG_IGN);
  mbx::HostClock clock;
  return mbx::run_upgrade(mbx::host_file_system(), clock, ".", stdout, stderr,
                          options);
}

int upgrade() { return upgrade_with({}); }

// For a store no other machine uses, on a file system whose locks only
// this machine sees.
int upgrade_local_lock() {
  mbx::UpgradeOptions options;
  options.local_lock = true;
  return upgrade_with(options);
}

int check() {
  mbx::HostClock clock;
  return mbx::check_upgrade(mbx::host_file_system(), clock, ".", stdout,
                            stderr);
}

int help();
int version();

// What the command line can ask for: no argument at all, or one of these.
struct Command {
  std::optional<std::string_view> argument;
  std::string_view summary;
  int (*run)();
};
constexpr Command kCommands[] = {
    {std::nullopt, "upgrade the store in the directory pms here", upgrade},
    {"--local-lock", "the same, where no other machine uses the store",
     upgrade_local_lock},
    {"--check", "tell what an upgrade would do, changing nothing", check},
    {"--help", "show this help", help},
    {"--version", "show the version", version},
};

void print_usage(std::FILE* stream) {
  std::string_view lead = "usage: ";
  for (const Command& command : kCommands) {
    std::string name = "mbxconv";
    if (command.argument) {
      name += ' ';
      name += *command.argument;
    }
    std::fprintf(stream, "%.*s%-20s %.*s\n", static_cast<int>(lead.size()),
                 lead.data(), name.c_str(),
                 static_cast<int>(command.summary.size()),
                 command.summary.data());
    lead = "       ";
  }
}

// Text for standard output, whose loss is a failure like any other.
int finish_stdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    mbx::Problem problem;
    problem.kind = mbx::Problem::Kind::kStandardOutput;
    problem.error = errno;
    std::fprintf(stderr, "%s\n", mbx::message_line(problem).c_str());
    return mbx::kExitFailure;
  }
  return mbx::kExitSuccess;
}

int help() {
  std::fputs("mbxconv " TOOLS_VERSION
             " - upgrades a mailbox store to layout version 1.42\n\n",
             stdout);
  print_usage(stdout);
  std::fputs(
      "\nRun in the directory that holds the store 'pms', mbxconv stamps the\n"
      "version into its system record, converts the index to 200-byte\n"
      "records with a message identifier and gives every message a routing\n"
      "header line. The upgrade cannot be undone: --check reads the store\n"
      "as the upgrade would and reports what it would write, refuse and\n"
      "meet, changing nothing. See mbxconv(1).\n",
      stdout);
  return finish_stdout();
}

int version() {
  std::fputs("mbxconv " TOOLS_VERSION "\n", stdout);
  return finish_stdout();
}

// |problem| names the argument at fault.
int usage_error(const char* problem, std::string_view argument) {
  mbx::Problem usage;
  usage.kind = mbx::Problem::Kind::kUsage;
  usage.path = argument;
  usage.detail = problem;
  std::fprintf(stderr, "%s\n", mbx::message_line(usage).c_str());
  print_usage(stderr);
  return mbx::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> args(argv, static_cast<std::size_t>(argc));
  if (args.size() > 2) {
    return usage_error("too many arguments:", args[2]);
  }
  std::optional<std::string_view> argument;
  if (args.size() == 2) argument = args[1];
  for (const Command& command : kCommands) {
    if (command.argument == argument) return command.run();
  }
  return usage_error("unknown argument", *argument);
}
