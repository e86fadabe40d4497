// tembrel-cli mcp: the agent tools on a project file, without a window, for
// agents working in batch. Standard input and output carry the protocol; a
// write that passes the checks is saved to the file at once.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "composer/agent/agent_tools.h"
#include "composer/files/headless.h"
#include "composer/i18n/i18n.h"
#include "composer/mcp/mcp_session.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"
#include "music/samples/platform_decoder.h"
#include "tools/command.h"
#include "tools/file_lock.h"
#include "tools/path_saver.h"

namespace tembrel::cli {
namespace {

int runMcp(std::span<const std::string_view> args);

const Command MCP{
    "mcp",
    "serve the agent tools on a project file over standard input and output",
    "usage: tembrel-cli mcp FILE.tbq [--wait SECONDS] [--lang en|id]\n"
    "\n"
    "Serves read_music_project and replace_pattern_notes (the Model Context\n"
    "Protocol, one JSON message per line) on a project file. Each write that\n"
    "passes the checks is saved to the file at once; each read sees the file\n"
    "as it is on the disk. Several of these on one file write one at a time,\n"
    "each on the file as the one before left it (the lock is .FILE.tbq.lock,\n"
    "beside the file).\n"
    "  --wait SECONDS  how long a write waits for another writer of the file\n"
    "                  before it fails (default 30)\n"
    "  --lang en|id    language of messages (default: from the locale)\n",
    runMcp,
};

const CommandRegistration registration(MCP);

struct QuietView : ComposerView {
    std::string lastToast;
    void toast(const std::string& text) override { lastToast = text; }
    void confirmAction(const std::string&, const std::string&, std::function<void()> fn) override { fn(); }
    void render(View) override {}
};

// What the file was when it was last read or written: another program may
// change it between two calls. Every write renames a new file over it, so
// its inode tells apart two writes that the size and the clock (which ticks
// every few milliseconds) may not.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}, changed{};
    off_t size = -1;
    bool operator==(const Stamp& o) const {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == o.device && inode == o.inode && same(modified, o.modified) && same(changed, o.changed) &&
               size == o.size;
    }
};
Stamp stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
}

// Seconds from 0 to an hour, fractions allowed.
std::optional<std::chrono::milliseconds> parseWait(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const double seconds = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600)) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

int runMcp(std::span<const std::string_view> args) {
    std::string path, lang;
    std::chrono::milliseconds wait = WRITER_WAIT;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a(args[i]);
        if (a == "--wait") {
            const auto seconds = i + 1 < args.size() ? parseWait(args[i + 1]) : std::nullopt;
            if (!seconds) return usageError(MCP, "--wait needs a number of seconds from 0 to 3600");
            wait = *seconds;
            ++i;
        } else if (a == "--lang") {
            if (i + 1 >= args.size() || (args[i + 1] != "en" && args[i + 1] != "id"))
                return usageError(MCP, "--lang must be en or id");
            lang = std::string(args[++i]);
        } else if (a == "--") {
            if (i + 2 < args.size() || (i + 1 < args.size() && !path.empty()))
                return usageError(MCP, "only one FILE.tbq");
            if (i + 1 < args.size()) path = std::string(args[++i]);
        } else if (a.starts_with("-") && a.size() > 1) {
            return usageError(MCP, "unknown option " + a);
        } else if (path.empty()) {
            path = a;
        } else {
            return usageError(MCP, "only one FILE.tbq");
        }
    }
    if (path.empty()) return usageError(MCP, "FILE.tbq is missing");
    if (lang.empty()) lang = languageFromEnvironment();
    setLanguage(lang);

    auto decoder = makePlatformDecoder();
    QuietView view;
    ManualTimers timers;
    MemoryStore store;
    PathSaver saver;
    saver.out = path;
    Composer composer(ComposerServices{&view, &timers, nullptr, &store, nullptr, decoder.get(), &saver});
    Stamp loaded;
    // The file as it is now, unless it is what was last read or written.
    auto load = [&] {
        const Stamp now = stampOf(path);
        if (now.size >= 0 && now == loaded) return;
        Project project = openProjectFileHeadless(path, composer.library(), store, decoder.get());
        composer.loadProject(std::move(project));
        loaded = stampOf(path);
    };
    try {
        load();
    } catch (const std::exception& e) {
        return fail(lang, e.what());
    }

    McpSession session(
        {.tools = agentToolDescriptors(),
         .call =
             [&](std::string_view name, const JsonValue& arguments) -> AgentToolResult {
                 // A write holds the lock from reading the file to the rename;
                 // a read needs none, since the file is only ever replaced whole.
                 const bool writes = name == "replace_pattern_notes";
                 WriterLock lock;
                 if (writes) {
                     if (auto failed = lock.acquire(path, wait))
                         return {.ok = false, .json = {}, .message = lockFailureMessage(lang, path, *failed)};
                 }
                 try {
                     load();
                 } catch (const std::exception& e) {
                     return {.ok = false, .json = {}, .message = trIn(lang, e.what())};
                 }
                 AgentToolResult result = runAgentTool(composer, name, arguments);
                 if (!result.ok || !writes) return result;
                 view.lastToast.clear();
                 composer.saveProjectFile();
                 if (!saver.written) {
                     loaded = {};  // what the composer holds is not the file: read it again next time
                     return {.ok = false, .json = {}, .message = view.lastToast};
                 }
                 loaded = stampOf(path);
                 return result;
             }},
        {.name = "Tembrel", .version = TEMBREL_VERSION});

    McpLineReader reader;
    char buffer[65536];
    for (;;) {
        // What has arrived, not a full buffer: the agent waits for each answer.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const bool ok = reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view line) {
            if (auto reply = session.handle(line)) {
                reply->push_back('\n');
                std::fwrite(reply->data(), 1, reply->size(), stdout);
                std::fflush(stdout);
            }
        });
        if (!ok) return fail(lang, "A message is larger than 4 MiB.");
    }
    return 0;
}

}  // namespace
}  // namespace tembrel::cli
