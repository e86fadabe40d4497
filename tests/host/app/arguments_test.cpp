// The command line: a project file named there (the desktop entry's
// "tembrel %f") opens once the composer has started, through the Open
// button's checks and question; --version and --help answer without a
// window; any other argument is refused before one appears. Each run gets
// its own data folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "tests/host/app/program.h"
#include "ui/dialogs/dialogs.h"

namespace tembrel::app {
namespace {

using Check = std::function<void(ui::Page&)>;

// Runs the program with `args` after its name; `check` runs on the shown
// window, which then closes.
int runWith(std::vector<std::string> args, const Check& check, bool* shown = nullptr) {
    return testing::runProgram(check ? [&](MainWindow&, ui::Page& page) { check(page); } : testing::Shown(),
                               std::move(args), true, shown);
}

QString projectName(ui::Page& page) { return page.projectName->text(); }

class Arguments : public testing::ProgramTest<> {
protected:
    QString write(const QString& name, const std::string& bytes) {
        const QString path = data_.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }
};

TEST_F(Arguments, AProjectFileOpensAfterStartUpOnceTheReplacementIsConfirmed) {
    Project song = makeProject(true);
    song.name = "Dari pengelola berkas";
    const QString path = write("lagu.tbq", writeProjectJson(song));

    // Qt's own options and "--" pass; the file still opens.
    EXPECT_EQ(runWith({"-style", "Fusion", "--", path.toStdString()},
                      [](ui::Page& page) {
                          ASSERT_TRUE(QTest::qWaitFor([&] { return page.confirmDialog->isOpen(); }, 5000))
                              << "no question before replacing the project";
                          EXPECT_EQ(projectName(page), "Midnight sketches") << "replaced before the answer";
                          QTest::mouseClick(page.confirmDialog->continueButton(), Qt::LeftButton);
                          EXPECT_FALSE(page.confirmDialog->isOpen());
                          EXPECT_EQ(projectName(page), "Dari pengelola berkas");
                          EXPECT_EQ(page.toast->text(), "Proyek beserta sampel berhasil dibuka");
                      }),
              0);
}

TEST_F(Arguments, AFileThatFailsItsChecksLeavesTheProjectAndSaysWhy) {
    for (const QString& path : {write("rusak.tbq", "{\"name\": "), data_.path() + "/tidak-ada.tbq"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(runWith({path.toStdString()},
                          [](ui::Page& page) {
                              ASSERT_TRUE(QTest::qWaitFor([&] { return page.toast->shown(); }, 5000));
                              EXPECT_TRUE(page.toast->text().startsWith("Gagal membuka proyek: ")) << page.toast->text().toStdString();
                              EXPECT_FALSE(page.confirmDialog->isOpen());
                              EXPECT_EQ(projectName(page), "Midnight sketches");
                          }),
                  0);
    }
}

struct NoWindowCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* out;  // regex over standard output
    const char* err;  // regex over standard error
};

void PrintTo(const NoWindowCase& c, std::ostream* os) { *os << c.name; }

class NoWindow : public Arguments, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(NoWindow, AnswersWithoutShowingTheWindow) {
    const NoWindowCase& c = GetParam();
    bool shown = false;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = runWith(c.args, {}, &shown);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(shown);
    EXPECT_THAT(out, ::testing::MatchesRegex(c.out));
    EXPECT_THAT(err, ::testing::MatchesRegex(c.err));
}

// After Qt's start, which may have warnings of its own to print.
constexpr const char* USAGE = "(.|\n)*usage: tembrel \\[FILE\\.tbq \\| FILE\\.mid\\](.|\n)*";

const NoWindowCase NO_WINDOW_CASES[] = {
    {"Version", {"--version"}, 0, "tembrel [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
    {"VersionWinsOverAFile", {"lagu.tbq", "--version"}, 0, "tembrel [0-9.]+\n", ""},
    {"Help", {"--help"}, 0, "usage: tembrel \\[FILE\\.tbq \\| FILE\\.mid\\]\n(.|\n)*", ""},
    {"UnknownOption", {"--frobnicate"}, 2, "", USAGE},
    {"UnknownOptionAfterQtsOwn", {"-style", "Fusion", "-x"}, 2, "", USAGE},
    {"TwoFiles", {"a.tbq", "b.tbq"}, 2, "", USAGE},
    {"VersionAfterTheOptionsEndIsAFile", {"--", "--version", "b.tbq"}, 2, "", USAGE},
};

INSTANTIATE_TEST_SUITE_P(Arguments, NoWindow, ::testing::ValuesIn(NO_WINDOW_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembrel::app
