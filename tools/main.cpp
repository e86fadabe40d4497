// tembrel-cli: the headless companion of the composer.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "composer/i18n/i18n.h"
#include "tools/command.h"
#include "tools/signals.h"

namespace tembrel::cli {

namespace {

// Collects the commands, picks one by the first argument and runs it, and holds the message and
// language helpers they share. Registrations are static objects in several source files, built in
// no fixed order; the list is a local static, made at the first call, so it exists whichever comes
// first. By the time main looks a name up, the registrations have filled it.
std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}

void printOverview(std::FILE* out) {
    std::fputs("usage: tembrel-cli COMMAND [OPTIONS]\n\nCommands:\n", out);
    // The precision bounds each text by its length, as a string_view need not end in a null. Names
    // are padded to 10 columns: "import" gets 4 blanks.
    for (const auto& c : commands())
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
    std::fputs("\nRun 'tembrel-cli COMMAND --help' for a command's options, 'tembrel-cli --version' for\n"
               "the version.\n", out);
}

}  // namespace

const std::vector<Command>& commands() { return registry(); }

CommandRegistration::CommandRegistration(Command command) {
    auto& all = registry();
    all.push_back(command);
    // Sorted after each insertion, so the list is in name order whatever order the registrations
    // ran in.
    std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
}

int usageError(const Command& command, std::string_view problem) {
    std::fprintf(stderr, "tembrel-cli %.*s: %.*s\n\n%.*s", static_cast<int>(command.name.size()),
                 command.name.data(), static_cast<int>(problem.size()), problem.data(),
                 static_cast<int>(command.help.size()), command.help.data());
    return 2;
}

// As the composer's window reads it (Qt: the first of LANGUAGE's list, else
// the messages locale), so both speak one language in one session.
std::string languageFromEnvironment() {
    // "id:en" gives "id"; an empty list or one starting with a colon falls through to the locale
    // variables.
    if (const char* list = std::getenv("LANGUAGE"); list && *list && *list != ':') {
        const std::string_view first(list, std::strcspn(list, ":"));
        return detectLanguage(std::string(first));
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset, so an empty LC_ALL still lets LANG decide.
        if (value && *value) return detectLanguage(value);
    }
    return detectLanguage("");
}

int fail(std::string_view lang, std::string_view message) {
    std::string line = trIn(lang, message);
    // Done after the translation, so line breaks from either text are flattened.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

}  // namespace tembrel::cli

int main(int argc, char** argv) {
    using namespace tembrel::cli;
    removeTemporaryFilesOnSignals();
    // The views point into argv, which lasts as long as main does.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        printOverview(stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printOverview(stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::puts("tembrel-cli " TEMBREL_VERSION);
        return 0;
    }
    for (const auto& c : commands()) {
        if (c.name != args[0]) continue;
        std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
        // After "--" a --help is a file's name.
        const auto options = std::find(rest.begin(), rest.end(), "--");
        // The search stops at the first --, and reaching it means no help was asked for. It does
        // not know which options take values, so "demo --out --help" prints the help too.
        if (std::find_if(rest.begin(), options, [](std::string_view a) { return a == "--help" || a == "-h"; }) !=
            options) {
            std::fwrite(c.help.data(), 1, c.help.size(), stdout);
            return 0;
        }
        return c.run(rest);
    }
    std::fprintf(stderr, "tembrel-cli: unknown command '%.*s'\n\n", static_cast<int>(args[0].size()), args[0].data());
    printOverview(stderr);
    return 2;
}
