// tembrel-cli validate: reads a project file as the composer opens one and
// prints the project it would load.

#include <cstdio>

#include "music/samples/platform_decoder.h"
#include "composer/format/json_writer.h"
#include "composer/files/headless.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"
#include "tools/command.h"

namespace tembrel::cli {

namespace {

// Declared ahead because VALIDATE points to it while its body names VALIDATE in usage errors.
int runValidate(std::span<const std::string_view> args);

const Command VALIDATE{
    "validate",
    "check a project file and print the project it holds",
    "usage: tembrel-cli validate [--lang en|id] [--] FILE\n"
    "\n"
    "Reads FILE (a .tbq project file, at most 85 MB) as the composer opens one:\n"
    "parses it, checks every limit and repairs what can be repaired, and checks\n"
    "and decodes each sample's audio (which gets a fresh id). On success\n"
    "prints the validated project as compact JSON (without sample audio) on\n"
    "stdout and exits 0; otherwise prints the reason on stderr and exits 1.\n"
    "\n"
    "  --lang en|id  language of the messages (default: from LANGUAGE, LC_ALL,\n"
    "                LC_MESSAGES or LANG)\n"
    "  --            ends the options: what follows is the FILE\n",
    runValidate,
};

const CommandRegistration registration(VALIDATE);

// Arguments are parsed completely before the file is opened. The JSON is then built whole in
// memory before the first byte is printed, so a file that fails to open leaves stdout empty.
int runValidate(std::span<const std::string_view> args) {
    std::string lang;
    std::string_view file;
    // haveFile is kept apart from file because an empty argument still counts as the FILE.
    bool optionsEnded = false, haveFile = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // A lone "-" is taken as a file name, not an option. After "--" everything is, so "--
        // --lang" names a file called --lang.
        if (optionsEnded || !a.starts_with("-") || a == "-") {
            if (haveFile) return usageError(VALIDATE, "only one FILE may be given");
            file = a;
            haveFile = true;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--lang") {
            if (i + 1 >= args.size()) return usageError(VALIDATE, "--lang needs a value");
            // Advancing i consumes the value, so the loop does not see it as a FILE. If the option
            // is repeated, the last one wins.
            lang = args[++i];
            if (lang != "en" && lang != "id") return usageError(VALIDATE, "--lang must be en or id");
        } else {
            return usageError(VALIDATE, "unknown option " + std::string(a));
        }
    }
    if (!haveFile) return usageError(VALIDATE, "FILE is missing");
    // The environment is consulted only when no --lang was given.
    if (lang.empty()) lang = languageFromEnvironment();
    setLanguage(lang);

    try {
        // Samples are checked and decoded as opening the file does, with
        // their audio held for this run only.
        SampleLibrary library;
        MemoryStore store;
        auto decoder = makePlatformDecoder();
        std::string json = writeProjectJson(openProjectFileHeadless(std::string(file), library, store, decoder.get()));
        json.push_back('\n');
        // fwrite may merely fill the buffer, so a full disk or closed pipe can first show up in
        // the flush; both must succeed before 0 is returned.
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0)
            return fail(lang, "could not write the output");
        return 0;
    } catch (const UserError& e) {
        return fail(lang, e.what());
    } catch (const std::bad_alloc&) {
        return fail(lang, "out of memory");
    }
}

}  // namespace

}  // namespace tembrel::cli
