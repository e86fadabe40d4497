#pragma once
// The commands of tembrel-cli. Each command lives in its own source file
// and registers itself with a static CommandRegistration, so adding one
// touches no other file.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::cli {

struct Command {
    std::string_view name;
    std::string_view summary;  // one line for the command list
    std::string_view help;     // usage and description for COMMAND --help
    // Runs with the arguments after the command's name. Returns the exit
    // status: 0 done, 1 failed, 2 bad arguments (after printing usage).
    int (*run)(std::span<const std::string_view> args);
};

// In name order.
const std::vector<Command>& commands();

struct CommandRegistration {
    explicit CommandRegistration(Command command);
};

// Prints "tembrel-cli NAME: PROBLEM" and the command's usage to stderr;
// returns 2.
int usageError(const Command& command, std::string_view problem);

// The interface language: "id" or "en" from the value of --lang, else from
// the environment's locale (LC_ALL, LC_MESSAGES, LANG, the first one set).
std::string languageFromEnvironment();

// A failure message on one line of stderr, in the given language; returns 1.
int fail(std::string_view lang, std::string_view message);

}  // namespace tembrel::cli
