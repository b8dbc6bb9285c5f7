/*
 * Measures how the menu and settings parts look by drawing them into bitmaps and reading the
 * pixels, and checks the numbers against fixed limits. The section function runs the whole series
 * and takes most of what it measures through the Sources it is given, whose defaults are the app's
 * own functions. The alpha function turns an image into a plain list of bytes, which the glyph and
 * tile checks then index by row and column. Label drawing, glyph columns and the Rephrase width
 * assert that they run on the main thread.
 */
#include "velmot/selftest/shell/R8Shell.hpp"

#include "velmot/core/Studio.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/QtForChecks.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/ui/menu/AppIcon.hpp"
#include "velmot/ui/menu/OnAccentLabel.hpp"
#include "velmot/ui/model/RephraseSectionModel.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/Look.hpp"

#include <QLabel>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmot::r8shell {

namespace {

    namespace fs = std::filesystem;
    using BrandMark::State;

    constexpr int kSettingsColumn = 552;
    constexpr std::string_view kLongModel = "mlx-community/Qwen3.8-27B-Instruct-abliterated-DWQ-MLX-4bit-v2-long-context";

    // The Rephrase section's layout, as the settings window draws it: a card padded 12 points,
    // a grid 20 points in with 12 between its columns, row titles at 13 points, pickers that
    // take their widest entry and the pop-up button's bezel, a model picker held to 320 when
    // that is wider.
    constexpr double kCardPadding = 12;
    constexpr double kGridInset = 20;
    constexpr double kColumnGap = 12;
    constexpr double kPickerBezel = 28;
    constexpr double kModelPickerCap = 320;

    // Only the assertions use it, which a release build leaves out.
    [[maybe_unused]] bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

    // An empty list gives 0, so a picker without entries counts as its bezel alone.
    double widest(const std::vector<std::string>& texts, const platform::TextMeasure& measure, const platform::Font& font)
    {
        double most = 0;
        for (const auto& text : texts)
            most = std::max(most, measure.width(text, font));
        return most;
    }

    std::vector<std::string> titles(const std::vector<ui::RephraseSectionModel::Entry>& entries)
    {
        std::vector<std::string> list;
        for (const auto& entry : entries)
            list.push_back(entry.title);
        return list;
    }

    // Alpha bytes at (index) when the list has them, in the order asked; never past its end.
    std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& bytes, std::initializer_list<size_t> indices)
    {
        std::vector<uint8_t> found;
        for (size_t index : indices)
            if (index < bytes.size())
                found.push_back(bytes[index]);
        return found;
    }

    // The accent colour row: the brand assets of a checkout beside the program, or its skip line.
    void accentColour(Checks& checks, const Sources& sources)
    {
        auto skip = [&checks] { checks.skipped("AccentColor", "no checkout beside this binary"); };
        auto icon = AppIcon::layeredSource(sources.binary);
        if (!icon)
            return skip();
        std::optional<std::vector<uint32_t>> colours;
        try {
            auto file = icon->parent_path() / "Accent.xcassets" / "AccentColor.colorset" / "Contents.json";
            colours = accentColours(PrivateFile::read(file, PrivateFile::Limit::document));
        } catch (const std::exception& error) {
            // After a failed read, colours is still empty, so the error is recorded and the row
            // then ends with its skip line as well.
            checks.caught("read the accent colour", error);
        }
        if (!colours)
            return skip();
        checks.expect(*colours, { 0x2F5BFF, 0x8EAAFF }, "the app's accent colour is Ocean's ink, light and dark");
    }

    // A channel of the asset's hexadecimal notation ("0x2F"): its first two characters dropped.
    uint32_t channel(const nlohmann::json& components, const char* name)
    {
        auto found = components.find(name);
        if (found == components.end() || !found->is_string())
            return 0;
        const auto& text = found->get_ref<const std::string&>();
        // One or two digits may follow the two dropped characters, so a result can't exceed 0xFF.
        // Anything shorter or longer counts as 0.
        if (text.size() <= 2 || text.size() > 4)
            return 0;
        uint32_t value = 0;
        for (char c : std::string_view(text).substr(2)) {
            int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                           ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                           ? c - 'A' + 10
                                                                   : -1;
            if (digit < 0)
                return 0;
            // For "0x2F" the value goes from 0 to 2, then to 2 * 16 + 15 = 47.
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return value;
    }

} // namespace

Sources::Sources()
    : percent(ModelStatus::percent)
    , glyph(BrandMark::glyphImage)
    , tile(BrandMark::tileImage)
    , labelInk(r8shell::labelInk)
    , rephraseWidth(r8shell::rephraseWidth)
    , binary(platform::posix::ProcessBundle().executablePath().value_or(fs::path()))
{
}

// Averages the brightness of the inked pixels, from 0 for black to 1 for white, with green
// weighing most and blue least. Without an image, or without a single inked pixel, the result is
// -1, which lies outside that range and fails both label checks in section.
double inkLuminance(const std::optional<QImage>& image)
{
    if (!image || image->isNull() || image->height() == 0)
        return -1;
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x) {
            auto colour = image->pixelColor(x, y).toRgb();
            // Leaves out the background and the faint edges of the letters, whose partial cover
            // would otherwise add pixels that are not full ink.
            if (!colour.isValid() || colour.alphaF() <= 0.6)
                continue;
            sum += 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
            ++count;
        }
    return count > 0 ? sum / static_cast<double>(count) : -1;
}

double labelInk(bool active)
{
    assert(onMainThread());
    QWidget window;
    window.setPalette(ui::studioPalette(Studio::Appearance::aqua, Studio::Theme::named(std::nullopt)));
    window.setWindowOpacity(0);
    // The layout belongs to the window, and adding the label to it makes the window the label's
    // parent. Both are deleted with the window, so nothing here needs freeing.
    auto* column = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Continue"));
    label->setFont(platform::qfont({ 20, platform::FontWeight::bold }));
    column->addWidget(label);
    OnAccentLabel::apply(*label);
    // Without being shown, the window has not laid out its contents yet. The sizes must be settled
    // here because the image below is made as large as the label.
    window.adjustSize();
    label->adjustSize();
    // A window off screen is drawn as the active one; a shown window that another took the
    // activation from is drawn as inactive.
    QWidget other;
    if (!active) {
        window.move(-30000, -30000);
        window.show();
        other.setWindowOpacity(0);
        other.move(-30000, -30000);
        other.show();
        other.activateWindow();
        QApplication::setActiveWindow(&other);
        // Delivers the pending show and activation events, so that the label has reacted to losing
        // the active window before it is drawn.
        QCoreApplication::processEvents();
    }
    QImage image(label->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background that render would otherwise
    // paint. The pixels around the letters stay transparent and inkLuminance can skip them.
    label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return inkLuminance(image);
}

// Draws the image at the top left of a clear bitmap and returns one alpha byte per pixel, row by
// row from the top, so the pixel at column x and row y is at y * width * scale + x. The width
// comes from the caller and the height from the image. The list is empty when a size is not
// positive or the bitmap can't be made or painted.
std::vector<uint8_t> alpha(const BrandMark::Image& image, int width, int scale)
{
    int pixelWidth = width * scale;
    int pixelHeight = static_cast<int>(image.size.height()) * scale;
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return {};
    QImage bitmap(pixelWidth, pixelHeight, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::transparent);
    // Lets the painter work in points: at scale 2, an 18 point image fills 36 pixels.
    bitmap.setDevicePixelRatio(scale);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&bitmap);
        if (!painter.isActive())
            return {};
        image.icon.paint(&painter, QRect(QPoint(0, 0), image.size.toSize()));
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(pixelWidth) * static_cast<size_t>(pixelHeight));
    for (int y = 0; y < pixelHeight; ++y) {
        // Rows are fetched one at a time because Qt may pad them. This format stores red, green,
        // blue and alpha in that byte order on every machine, hence 4 * x + 3.
        const uchar* row = bitmap.constScanLine(y);
        for (int x = 0; x < pixelWidth; ++x)
            bytes.push_back(row[4 * x + 3]);
    }
    return bytes;
}

GlyphColumns glyphColumns(const Sources& sources)
{
    assert(onMainThread());
    GlyphColumns columns;
    int items = static_cast<int>(BrandMark::widestGlyph());
    for (int scale : { 1, 2 }) {
        auto bytes = alpha(sources.glyph(State::idle), items, scale);
        int pixels = items * scale;
        // These start values lie beyond both ends, so the first inked pixel sets them both, and
        // right is still -1 if there is none.
        int left = pixels;
        int right = -1;
        for (size_t index = 0; index < bytes.size(); ++index)
            if (bytes[index] >= 65) {
                int column = static_cast<int>(index % static_cast<size_t>(pixels));
                left = std::min(left, column);
                right = std::max(right, column);
            }
        // A blank mark is stored as 0 and -1, and section takes the negative margin as not
        // centred. Otherwise both margins are in pixels: in 30 columns with ink from 4 to 25, they
        // are 4 and 30 - 1 - 25 = 4.
        if (right < 0)
            columns.idle.emplace_back(0, -1);
        else
            columns.idle.emplace_back(left, pixels - 1 - right);
    }
    int badgeSide = static_cast<int>(BrandMark::markX() + 17);
    for (auto state : { State::handsFree, State::loading, State::attention }) {
        auto bytes = alpha(sources.glyph(state), items, 1);
        // Counts pixels from the badge's columns onwards that are neither clear nor solid. Alpha
        // up to 8 passes as clear and from 247 as solid, which leaves room for rounding, and the
        // count runs on over all three states.
        for (size_t index = 0; index < bytes.size(); ++index)
            if (static_cast<int>(index % static_cast<size_t>(items)) >= badgeSide && bytes[index] >= 9 && bytes[index] <= 246)
                ++columns.soft;
    }
    return columns;
}

double rephraseWidth()
{
    assert(onMainThread());
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    platform::sim::SimEnvironment env(options);
    ui::RephraseSectionModel section(env.platform(), Hotkey::fn(), std::nullopt,
        ui::RephraseSectionModel::Preset { std::nullopt, { std::string(kLongModel) } });
    const auto& measure = env.textMeasure();
    const platform::Font rowTitle { 13 };

    std::vector<std::string> rowTitles;
    for (auto style : ui::RephraseSectionModel::kStyles)
        rowTitles.push_back(ui::RephraseSectionModel::title(style));
    rowTitles.insert(rowTitles.end(), { "Or hold while you dictate", "Model", "Type it as spoken after" });

    // The bezel is added before the cap is applied, so 320 limits the whole control and not just
    // its text.
    double modelPicker = widest(titles(section.modelEntries()), measure, rowTitle) + kPickerBezel;
    double controls = std::max({ widest(titles(section.modifierEntries()), measure, rowTitle) + kPickerBezel,
        widest(titles(ui::RephraseSectionModel::timeoutEntries(section.timeout())), measure, rowTitle) + kPickerBezel,
        std::min(modelPicker, kModelPickerCap) });
    // The fixed parts are 24 + 20 + 12 = 56 points. With the controls at 320, the row titles may
    // take up to 552 - 376 = 176 points before the column is too narrow.
    return 2 * kCardPadding + kGridInset + widest(rowTitles, measure, rowTitle) + kColumnGap + controls;
}

// Reads the colours in file order, each as 0xRRGGBB. There is no result when the text is not a
// JSON object, has no "colors" array, or has an entry in it that is not an object. An entry
// without a usable colour is passed over, so the list can be shorter than the array or even empty,
// and accentColour fails its check on an empty list instead of skipping.
std::optional<std::vector<uint32_t>> accentColours(std::string_view contentsJson)
{
    auto root = platform::parseJson(contentsJson);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    auto list = root.find("colors");
    if (list == root.end() || !list->is_array())
        return std::nullopt;
    if (!std::all_of(list->begin(), list->end(), [](const nlohmann::json& entry) { return entry.is_object(); }))
        return std::nullopt;
    std::vector<uint32_t> colours;
    for (const auto& entry : *list) {
        auto colour = entry.find("color");
        if (colour == entry.end() || !colour->is_object())
            continue;
        auto components = colour->find("components");
        if (components == colour->end() || !components->is_object()
            || !std::all_of(components->begin(), components->end(), [](const nlohmann::json& c) { return c.is_string(); }))
            continue;
        // A missing or malformed channel becomes 0 and the colour is still kept, unlike a
        // component that is not a string, which drops the entry above.
        auto byte = [&](const char* name) {
            auto value = channel(*components, name);
            return value <= 0xFF ? value : 0;
        };
        // For 0x2F, 0x5B and 0xFF this gives 0x2F5BFF.
        colours.push_back(byte("red") << 16 | byte("green") << 8 | byte("blue"));
    }
    return colours;
}

void section(Checks& checks, const Sources& sources)
{
    // Has to come before the widgets, fonts and images below, and stay until the last of them is
    // done.
    QtForChecks qt;
    checks.heading("R8 · shell");

    checks.expect(sources.percent(0.42), std::string("42%"), "a percentage as the pill says it, with no space");
    // Positive infinity is expected as "0%", like NaN, and not held to the upper limit as the
    // finite 1.7 is, which gives "99%".
    std::vector<std::string> edges;
    for (double fraction : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -0.3, 1.7 })
        edges.push_back(sources.percent(fraction));
    checks.expect(edges, { "0%", "0%", "0%", "0%", "99%" }, "no trap on NaN or infinity, and 0 to 99 whatever the fraction");

    double active = sources.labelInk(true);
    double inactive = sources.labelInk(false);
    checks.expect(active > 0.9, true,
        fmt::format("an active window's prominent label is white on the light ink (luminance {})", printed::floating(active)));
    // The lower bound matters: a label that drew no ink measures -1 and would otherwise pass as
    // dark.
    checks.expect(inactive >= 0 && inactive < 0.2, true,
        fmt::format("an inactive one keeps the system's label, not white on grey (luminance {})", printed::floating(inactive)));

    double narrowest = sources.rephraseWidth();
    checks.expect(narrowest <= kSettingsColumn, true,
        fmt::format("Rephrase with a long oMLX name fits Settings' {} pt column (narrowest {} pt)", kSettingsColumn,
            static_cast<int64_t>(narrowest)));

    auto columns = glyphColumns(sources);
    std::vector<std::string> margins;
    std::vector<bool> centred;
    // The margins may differ by one pixel, since an odd remainder can't be split evenly: 3 and 4
    // pass, 3 and 5 do not.
    for (auto [left, right] : columns.idle) {
        margins.push_back(fmt::format("{}|{}", left, right));
        // A blank mark has no margins to compare: it is not centred.
        centred.push_back(right >= 0 && std::abs(left - right) < 2);
    }
    checks.expect(centred, std::vector<bool>(columns.idle.size(), true),
        "the idle mark is centred in its item at 1x and 2x: " + printed::plain(margins));
    checks.expect(columns.soft, 0, "the 1x badges are whole pixels: no part-covered ones");

    auto tile = alpha(sources.tile(32), 32, 1);
    // In rows of 32, byte 512 is column 0 of row 16, the middle of the left edge, and byte 0 is
    // the top left corner. If the tile could not be drawn, bytesAt returns an empty list and the
    // check fails.
    checks.expect(bytesAt(tile, { 512, 0 }), { 255, 0 }, "the in-app tile runs edge to edge, no icon margin, and its corners are round");

    accentColour(checks, sources);
}

} // namespace velmot::r8shell

namespace velmot {

void SelfTest::r8Shell(Checks& checks) { r8shell::section(checks); }

} // namespace velmot
