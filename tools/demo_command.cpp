// tembrel-cli demo: writes the demo project as a project file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "tools/command.h"

namespace tembrel::cli {

namespace {

int runDemo(std::span<const std::string_view> args);

const Command DEMO{
    "demo",
    "write the demo project \"Midnight sketches\" as a project file",
    "usage: tembrel-cli demo --out FILE\n"
    "\n"
    "Writes the demo project the composer shows at its first start to FILE, in\n"
    "the project file format (.tbq). The demo has no samples.\n",
    runDemo,
};

const CommandRegistration registration(DEMO);

int runDemo(std::span<const std::string_view> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out") {
            if (i + 1 >= args.size()) return usageError(DEMO, "--out needs a file name");
            out = args[++i];
        } else {
            return usageError(DEMO, "unexpected argument " + std::string(args[i]));
        }
    }
    if (out.empty()) return usageError(DEMO, "--out FILE is missing");
    std::string lang = languageFromEnvironment();

    std::string json = writeProjectJson(makeProject(true));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(out.c_str(), "wb"), &std::fclose);
    if (!file) return fail(lang, out + ": " + std::strerror(errno));
    if (std::fwrite(json.data(), 1, json.size(), file.get()) != json.size() || std::fflush(file.get()) != 0)
        return fail(lang, out + ": " + std::strerror(errno));
    if (std::fclose(file.release()) != 0) return fail(lang, out + ": " + std::strerror(errno));
    return 0;
}

}  // namespace

}  // namespace tembrel::cli
