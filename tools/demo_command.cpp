// tembrel-cli demo: writes the demo project as a project file.

#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "tools/command.h"
#include "tools/file_lock.h"
#include "tools/path_saver.h"

namespace tembrel::cli {

namespace {

// Writes the demo project to the path given by --out. The DEMO entry holds runDemo's address and
// runDemo hands DEMO to usageError, so the function is declared ahead of both. Arguments are
// checked first, the JSON is built in memory, then the target is locked and written.
int runDemo(std::span<const std::string_view> args);

const Command DEMO{
    "demo",
    "write the demo project \"Midnight sketches\" as a project file",
    "usage: tembrel-cli demo --out FILE\n"
    "\n"
    "Writes the demo project the composer shows at its first start to FILE, in\n"
    "the project file format (.tbq), or to standard output for --out -. The demo\n"
    "has no samples.\n",
    runDemo,
};

const CommandRegistration registration(DEMO);

int runDemo(std::span<const std::string_view> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A -- with something after it falls to the last branch: "--out a.tbq -- b" ends with
        // status 2.
        if (args[i] == "--" && i + 1 == args.size()) {
            break;  // nothing follows: there are no operands
        } else if (args[i] == "--out") {
            if (i + 1 >= args.size()) return usageError(DEMO, "--out needs a file name");
            out = args[++i];
        } else {
            return usageError(DEMO, "unexpected argument " + std::string(args[i]));
        }
    }
    // Catches an empty value as well as a missing option.
    if (out.empty()) return usageError(DEMO, "--out FILE is missing");
    std::string lang = languageFromEnvironment();

    std::string json = writeProjectJson(makeProject(true));
    // Outlives both ifs below, so the lock is held until writeOut has returned.
    WriterLock lock;
    if (auto busy = lockForReplacing(lock, out, lang)) return fail(lang, *busy);
    if (auto error = writeOut(out, std::as_bytes(std::span(json)))) return fail(lang, error->message());
    return 0;
}

}  // namespace

}  // namespace tembrel::cli
