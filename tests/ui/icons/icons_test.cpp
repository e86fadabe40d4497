// The icon table: every name draws, unknown names draw nothing, the solid
// icons are filled and the line icons are not, and the QIcon has its
// disabled form.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "ui/icons/icons.h"

namespace tembrel::ui::icons {
namespace {

// Draws icons by name into small transparent images and judges them by the alpha and colour of
// single pixels or by a count of inked ones. The environment below creates the one QApplication
// before any test runs, because pixmaps and icons need it, and falls back to the offscreen
// platform when the variable is unset or empty. argc, name and argv are static because
// QApplication keeps referring to them after SetUp() returns.
struct QtApp : ::testing::Environment {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_icons_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    QApplication* app = nullptr;
};
// Registered during static initialisation, ahead of the test run; googletest takes ownership of
// the environment.
const auto* const qtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

QImage draw(std::string_view name, int px = 24, QColor colour = Qt::white) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, px, px), name, colour);
    // Ends painting before the image is handed back, so no painter is still active on it.
    painter.end();
    return image;
}

// Each comparison adds 0 or 1. The default threshold counts even the faintest antialiased edge,
// while 128 counts pixels that are at least half opaque.
int inked(const QImage& image, int minAlpha = 1) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) >= minAlpha;
    return count;
}

TEST(Icons, TheTwentyThreeNamesInOrder) {
    const std::vector<std::string_view> expected{"play",  "pause", "stop",   "loop",  "save",       "folder",
                                                 "export", "plus", "search", "drum",  "piano",      "violin",
                                                 "wave",  "mixer", "headphones", "volume", "copy", "trash",
                                                 "undo",  "redo",  "help",   "close", "metro"};
    EXPECT_EQ(names(), expected);
    for (auto name : expected) EXPECT_TRUE(exists(name)) << name;
    EXPECT_FALSE(exists("i-play"));
    EXPECT_FALSE(exists(""));
}

TEST(Icons, EveryIconDrawsInsideItsSquareAndNoTwoAlike) {
    std::vector<QImage> seen;
    for (auto name : names()) {
        SCOPED_TRACE(name);
        const QImage image = draw(name);
        // More than 12 of the 576 pixels must be at least half opaque, so a blank or barely
        // visible drawing fails.
        EXPECT_GT(inked(image, 128), 12);
        // Drawn into the middle of a larger canvas, nothing spills out.
        QImage big(48, 48, QImage::Format_ARGB32_Premultiplied);
        big.fill(Qt::transparent);
        QPainter painter(&big);
        paint(painter, QRectF(12, 12, 24, 24), name, Qt::white);
        painter.end();
        // The 24 px square leaves a margin of 12 px on each side. Equal counts mean that no pixel
        // with any alpha lies in that margin.
        EXPECT_EQ(inked(big.copy(12, 12, 24, 24)), inked(big));
        // Comparing with the earlier images only still covers each pair once: 23 icons make 253
        // comparisons.
        for (const QImage& other : seen) EXPECT_NE(image, other);
        seen.push_back(image);
    }
}

TEST(Icons, UnknownNamesAndEmptyRectsPaintNothing) {
    EXPECT_EQ(inked(draw("nope")), 0);
    // Lookup is case sensitive.
    EXPECT_EQ(inked(draw("Play")), 0);
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A known name, so the empty rectangle alone must account for the blank result.
    paint(painter, QRectF(0, 0, 0, 0), "play", Qt::white);
    painter.end();
    EXPECT_EQ(inked(image), 0);
    EXPECT_TRUE(icon("nope", Qt::white).isNull());
}

TEST(Icons, SolidIconsAreFilledAndLineIconsAreNot) {
    // The centre of play's triangle, stop's square and pause's left bar
    // is ink; the centre of the circle of search and help is not.
    struct Case {
        std::string_view name;
        QPoint at;
        bool ink;
    };
    for (const Case& c : {Case{"play", {12, 12}, true}, Case{"stop", {12, 12}, true}, Case{"pause", {8, 12}, true},
                          Case{"pause", {12, 12}, false}, Case{"search", {10, 10}, false},
                          Case{"copy", {14, 14}, false}, Case{"folder", {12, 13}, false}}) {
        SCOPED_TRACE(std::string(c.name));
        const QImage image = draw(c.name);
        // The threshold of 200 leaves room for antialiasing at the sampled pixel.
        EXPECT_EQ(qAlpha(image.pixel(c.at)) > 200, c.ink);
    }
}

TEST(Icons, DrawsInTheGivenColour) {
    const QImage image = draw("close", 24, QColor(0xd9, 0x79, 0x2b));
    const QRgb centre = image.pixel(12, 12);  // where the strokes cross
    // At alpha 255 a premultiplied channel equals the plain one, so the colours below can be
    // compared exactly.
    EXPECT_EQ(qAlpha(centre), 255);
    EXPECT_EQ(qRed(centre), 0xd9);
    EXPECT_EQ(qGreen(centre), 0x79);
    EXPECT_EQ(qBlue(centre), 0x2b);
}

TEST(Icons, IconHasNormalAndDimmedPixmapsAtBothRatios) {
    for (bool small : {false, true}) {
        const int px = small ? SMALL : SIZE;
        const QIcon i = icon("close", Qt::white, small);
        ASSERT_FALSE(i.isNull());
        const QImage normal = i.pixmap(QSize(px, px), 1.0, QIcon::Normal).toImage();
        const QImage disabled = i.pixmap(QSize(px, px), 1.0, QIcon::Disabled).toImage();
        const QImage sharp = i.pixmap(QSize(px, px), 2.0, QIcon::Normal).toImage();
        EXPECT_EQ(normal.size(), QSize(px, px));
        EXPECT_EQ(sharp.size(), QSize(2 * px, 2 * px));
        const QPoint centre(px / 2, px / 2);
        EXPECT_EQ(qAlpha(normal.pixel(centre)), 255);
        // 0.35 * 255 is 89.25, so alphas from 87 to 92 pass.
        EXPECT_NEAR(qAlpha(disabled.pixel(centre)), 0.35 * 255, 3);
    }
    // 18 logical pixels at ratio 2.0 make 36 device pixels, which is what size() reports.
    const QPixmap p = pixmap("play", Qt::white, 18, 2.0);
    EXPECT_EQ(p.size(), QSize(36, 36));
    EXPECT_DOUBLE_EQ(p.devicePixelRatio(), 2.0);
}

}  // namespace
}  // namespace tembrel::ui::icons
