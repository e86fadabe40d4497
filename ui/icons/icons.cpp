/*
 * Turns a table of short path strings into icons that can be painted at any size and in any
 * colour. PathReader converts each string to a QPainterPath, and parsed() keeps the results in one
 * map that is filled at the first lookup. paint() takes its drawing from that map, scales the grid
 * to the target rectangle and sets pen and brush by the Ink kind. pixmap() runs paint() on a
 * transparent image, and icon() gathers such images for the normal and the disabled state. A
 * string that cannot be read throws at that first lookup, whichever icon was asked for.
 */
#include "ui/icons/icons.h"

#include <QPainterPath>
#include <QPixmap>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tembrel::ui::icons {

namespace {

// How a drawing is put on the grid: a line icon is stroked only; a solid
// one is filled; a rounded solid is filled and stroked, so its corners
// take the round join.
enum class Ink { Line, Solid, RoundedSolid };

// Both views point at string literals, so copies of them, such as the map keys in parsed() and the
// list in names(), stay valid for the whole run.
struct Drawing {
    std::string_view name;
    Ink ink;
    // A small path language on the 24-unit grid, absolute coordinates:
    //   M x y | L x y | H x | V y | C x1 y1 x2 y2 x y | Q x1 y1 x y | Z
    //   O cx cy r             a whole circle
    //   R x y w h r           a rounded rectangle
    //   K cx cy rx ry a0 span an elliptic arc from angle a0 over span degrees
    //                         (counter-clockwise on screen), begun as a new
    //                         stroke; lines go on from where it ends.
    std::string_view path;
};

// The order here is the order names() returns. Names must be unique: parsed() would keep the first
// of two equal ones, while names() would list both.
constexpr Drawing DRAWINGS[] = {
    {"play", Ink::RoundedSolid, "M8 5.5 L18.5 12 L8 18.5 Z"},
    {"pause", Ink::Solid, "R 6 5 4 14 1 R 14 5 4 14 1"},
    {"stop", Ink::Solid, "R 6 6 12 12 2.5"},
    {"loop", Ink::Line,
     "M16.5 2.5 L20 6 L16.5 9.5 M4 11 V9.5 C4 7.5 5.5 6 7.5 6 H20 "
     "M7.5 21.5 L4 18 L7.5 14.5 M20 13 V14.5 C20 16.5 18.5 18 16.5 18 H4"},
    {"save", Ink::Line,
     "M5.5 3.5 H15.5 L20.5 8.5 V18.5 C20.5 19.6 19.6 20.5 18.5 20.5 H5.5 C4.4 20.5 3.5 19.6 3.5 18.5 "
     "V5.5 C3.5 4.4 4.4 3.5 5.5 3.5 Z M7.5 3.5 V8 H14.5 M7.5 20.5 V14 H16.5 V20.5"},
    {"folder", Ink::Line,
     "M3.5 7 C3.5 5.9 4.4 5 5.5 5 H9.5 L11.5 7.5 H18.5 C19.6 7.5 20.5 8.4 20.5 9.5 V17 "
     "C20.5 18.1 19.6 19 18.5 19 H5.5 C4.4 19 3.5 18.1 3.5 17 Z"},
    {"export", Ink::Line,
     "M12 3.5 V14.5 M7.5 10 L12 14.5 L16.5 10 M4 15 V18.5 C4 19.6 4.9 20.5 6 20.5 H18 "
     "C19.1 20.5 20 19.6 20 18.5 V15"},
    {"plus", Ink::Line, "M12 5 V19 M5 12 H19"},
    {"search", Ink::Line, "O 10.5 10.5 6.5 M15.3 15.3 L20 20"},
    {"drum", Ink::Line,
     "K 12 9 8 3 0 360 M4 9 V16 K 12 16 8 3 180 180 V9 M8 11.8 L12 18.9 L16 11.8 "
     "M5.5 2.5 L10 7.5 M18.5 2.5 L14 7.5"},
    {"piano", Ink::Line,
     "R 3.5 4.5 17 15 2 M7.75 13 V19.5 M12 13 V19.5 M16.25 13 V19.5 "
     "R 6.9 4.5 1.7 8.5 0.5 R 15.4 4.5 1.7 8.5 0.5 M12 4.5 V13"},
    {"violin", Ink::Line,
     "M12 2.5 V9 M10.5 3.5 H13.5 M12 9 C8.5 9 8.2 11.2 9.3 12.6 C6.2 13.4 6.3 20.5 12 20.5 "
     "C17.7 20.5 17.8 13.4 14.7 12.6 C15.8 11.2 15.5 9 12 9 Z M10.3 16.5 H13.7 M12 16.5 V9"},
    {"wave", Ink::Line,
     "M2.5 12 C4 4.5 6 4.5 7.25 12 C8.5 19.5 10.5 19.5 12 12 C13.5 4.5 15.5 4.5 16.75 12 "
     "C18 19.5 20 19.5 21.5 12"},
    {"mixer", Ink::Line,
     "M6 3.5 V20.5 M12 3.5 V20.5 M18 3.5 V20.5 M3.8 15 H8.2 M9.8 8.5 H14.2 M15.8 12.5 H20.2"},
    {"headphones", Ink::Line,
     "M4 16 V12 K 12 12 8 8 180 -180 V16 R 3.5 14 4 6.5 1.5 R 16.5 14 4 6.5 1.5"},
    {"volume", Ink::Line,
     "M3.5 9.5 V14.5 H7 L11.5 18.5 V5.5 L7 9.5 Z K 12 12 4.5 4.5 40 -80 K 12 12 8.5 8.5 45 -90"},
    {"copy", Ink::Line,
     "R 8.5 8.5 12 12 2 M5.5 15.5 C4.4 15.5 3.5 14.6 3.5 13.5 V5.5 C3.5 4.4 4.4 3.5 5.5 3.5 H13.5 "
     "C14.6 3.5 15.5 4.4 15.5 5.5"},
    {"trash", Ink::Line,
     "M4 6.5 H20 M9.5 6.5 V4.8 C9.5 4.1 10.1 3.5 10.8 3.5 H13.2 C13.9 3.5 14.5 4.1 14.5 4.8 V6.5 "
     "M6 6.5 L7 18.8 C7.1 19.8 7.8 20.5 8.8 20.5 H15.2 C16.2 20.5 16.9 19.8 17 18.8 L18 6.5 "
     "M10 10.5 V16.5 M14 10.5 V16.5"},
    {"undo", Ink::Line,
     "M8.5 4.5 L4 9 L8.5 13.5 M4 9 H14.5 C17.5 9 20 11.4 20 14.25 C20 17.1 17.5 19.5 14.5 19.5 H10"},
    {"redo", Ink::Line,
     "M15.5 4.5 L20 9 L15.5 13.5 M20 9 H9.5 C6.5 9 4 11.4 4 14.25 C4 17.1 6.5 19.5 9.5 19.5 H14"},
    {"help", Ink::Line,
     "O 12 12 8.5 M9.6 9.6 C9.6 6.6 14.4 6.6 14.4 9.6 C14.4 11.6 12 11.8 12 13.8 M12 16.9 L12 17"},
    {"close", Ink::Line, "M6 6 L18 18 M18 6 L6 18"},
    {"metro", Ink::Line, "M9.3 3.5 H14.7 L19.5 20.5 H4.5 Z M6 15.5 H18 M12 15.5 L17.5 6.5"},
};

// Reads the path language; a malformed drawing is a programming error.
class PathReader {
public:
    // Keeps a view, not a copy, so the text must outlive the reader.
    explicit PathReader(std::string_view text) : text_(text) {}

    // Each pass takes one command letter and exactly the numbers it needs. A letter is not carried
    // over to further numbers: "L 1 2 3 4" fails at the 3, which is read as a command.
    QPainterPath read() {
        QPainterPath path;
        for (skipSpace(); pos_ < text_.size(); skipSpace()) {
            const char command = text_[pos_++];
            switch (command) {
                case 'M': path.moveTo(point()); break;
                case 'L': path.lineTo(point()); break;
                // H keeps the current y and V the current x. The order in which the two arguments
                // are evaluated does not matter, since number() moves only pos_.
                case 'H': path.lineTo(number(), path.currentPosition().y()); break;
                case 'V': path.lineTo(path.currentPosition().x(), number()); break;
                case 'C': {
                    // The points are read in one declaration because its parts run from left to
                    // right. As direct arguments of cubicTo the calls could run in any order and
                    // swap the points.
                    const QPointF a = point(), b = point(), c = point();
                    path.cubicTo(a, b, c);
                    break;
                }
                case 'Q': {
                    const QPointF a = point(), b = point();
                    path.quadTo(a, b);
                    break;
                }
                case 'Z': path.closeSubpath(); break;
                case 'O': {
                    const QPointF c = point();
                    const double r = number();
                    path.addEllipse(c, r, r);
                    break;
                }
                case 'R': {
                    const QPointF at = point();
                    const double w = number(), h = number(), r = number();
                    path.addRoundedRect(QRectF(at, QSizeF(w, h)), r, r);
                    break;
                }
                case 'K': {
                    const QPointF c = point();
                    const double rx = number(), ry = number(), start = number(), span = number();
                    // The box encloses the whole ellipse. The drum's "K 12 16 8 3 180 180" gives x
                    // 4 to 20 and y 13 to 19; the arc runs from (4, 16) through the bottom to (20,
                    // 16), where V9 goes on upwards. Without arcMoveTo, arcTo would first draw a
                    // line from the previous point.
                    const QRectF box(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry);
                    path.arcMoveTo(box, start);
                    path.arcTo(box, start, span);
                    break;
                }
                default: fail("unknown command");
            }
        }
        return path;
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() && (std::isspace(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == ','))
            ++pos_;
    }
    // from_chars ignores the locale, so the decimal sign is a point everywhere. It does not skip
    // leading blanks, hence skipSpace(), and it accepts a minus but no plus sign.
    double number() {
        skipSpace();
        double value = 0;
        const char* begin = text_.data() + pos_;
        const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), value);
        if (error != std::errc() || end == begin) fail("number expected");
        pos_ += static_cast<std::size_t>(end - begin);
        return value;
    }
    QPointF point() {
        const double x = number();
        return {x, number()};
    }
    // For a missing number pos_ is where the number should begin; for an unknown command it is
    // already one past the letter.
    [[noreturn]] void fail(const char* what) const {
        throw std::logic_error(std::string("icon path: ") + what + " at " + std::to_string(pos_) + " in \"" +
                               std::string(text_) + "\"");
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Parsed {
    Ink ink;
    QPainterPath path;
};

// Every drawing is read once, on first use.
const std::unordered_map<std::string_view, Parsed>& parsed() {
    // The static is initialised once, even with several threads calling. If a drawing throws, it
    // stays uninitialised and the next call tries again.
    static const auto table = [] {
        std::unordered_map<std::string_view, Parsed> out;
        for (const Drawing& d : DRAWINGS) out.emplace(d.name, Parsed{d.ink, PathReader(d.path).read()});
        return out;
    }();
    return table;
}

constexpr double GRID = 24.0;
// In grid units, so the line grows with the icon: at 18 px it is 1.7 * 18 / 24 = 1.275 px wide.
constexpr double STROKE = 1.7;
// Multiplies the colour's own alpha, so an already translucent colour gets fainter still.
constexpr double DISABLED_OPACITY = 0.35;

}  // namespace

const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> out;
        for (const Drawing& d : DRAWINGS) out.push_back(d.name);
        return out;
    }();
    return list;
}

bool exists(std::string_view name) { return parsed().count(name) > 0; }

void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour) {
    const auto& table = parsed();
    const auto found = table.find(name);
    // Returns before save(), so an unknown name or a rect without area leaves the painter
    // untouched.
    if (found == table.end() || rect.isEmpty()) return;
    const Parsed& icon = found->second;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Translate comes before scale so that the offset itself is not scaled. In a 48 x 48 rect at
    // (10, 10) the grid point (12, 12) lands on 10 + 12 * 2 = 34 both ways.
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / GRID, rect.height() / GRID);
    QPen pen(colour, STROKE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (icon.ink) {
        case Ink::Line:
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            break;
        case Ink::Solid:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            break;
        case Ink::RoundedSolid:
            // The stroke straddles the outline, so this shape reaches 0.85 units beyond its path
            // on each side.
            painter.setPen(pen);
            painter.setBrush(colour);
            break;
    }
    painter.drawPath(icon.path);
    painter.restore();
}

QPixmap pixmap(std::string_view name, const QColor& colour, int px, qreal devicePixelRatio) {
    // Rounded, not cut off: 15 px at a ratio of 1.5 is 22.5 and gives 23 device pixels.
    const int side = static_cast<int>(std::lround(px * devicePixelRatio));
    QPixmap out(side, side);
    // Set before the painter is created, so that painting is in logical units: at a ratio of 2,
    // the 18 units drawn below cover 36 pixels.
    out.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, and the icon does not cover all of it.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, QRectF(0, 0, px, px), name, colour);
    return out;
}

QIcon icon(std::string_view name, const QColor& colour, bool small) {
    // An unknown name gives a null icon, which callers can test for, instead of one made of blank
    // images.
    if (!exists(name)) return {};
    const int px = small ? SMALL : SIZE;
    QColor dimmed = colour;
    dimmed.setAlphaF(static_cast<float>(colour.alphaF() * DISABLED_OPACITY));
    QIcon out;
    // Two densities of the same logical size, 18 and 36 pixels for the normal icon, so that Qt has
    // a sharp image for high-density screens.
    for (qreal ratio : {1.0, 2.0}) {
        out.addPixmap(pixmap(name, colour, px, ratio), QIcon::Normal);
        out.addPixmap(pixmap(name, dimmed, px, ratio), QIcon::Disabled);
    }
    return out;
}

}  // namespace tembrel::ui::icons
