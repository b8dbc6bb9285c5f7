#include "velmot/ui/onboarding/OnboardingWindow.hpp"

#include "velmot/platform/Observable.hpp"
#include "velmot/ui/menu/BrandTile.hpp"
#include "velmot/ui/menu/StudioCard.hpp"
#include "velmot/ui/menu/StudioColor.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/Bindings.hpp"
#include "velmot/ui/view/IdentityView.hpp"
#include "velmot/ui/view/Look.hpp"
#include "velmot/ui/view/OverlayWindow.hpp"
#include "velmot/ui/view/PlainLabel.hpp"
#include "velmot/ui/view/ProminentButton.hpp"
#include "velmot/ui/view/Symbols.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmot::ui {

using platform::Font;
using platform::FontWeight;
using Step = OnboardingView::Step;

namespace {

constexpr int kBodyWidth = 380;

QLabel* text(const char* name, qreal points, const Studio::Dynamic& ink, FontWeight weight = FontWeight::regular)
{
    auto* label = new PlainLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(platform::qfont({ points, weight }));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    setInk(*label, ink);
    return label;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The 96-point hero: the symbol in the accent ink on a faint circle of the accent fill.
class Hero : public QWidget {
public:
    explicit Hero(std::string symbol)
        : symbol_(std::move(symbol))
    {
        setFixedSize(96, 96);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Studio::current();
        QColor fill = Studio::qcolor(theme.fill);
        fill.setAlphaF(0.18f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        QRectF box(28, 28, 40, 40);
        drawSymbol(painter, symbol_, box, Studio::color(theme.ink(), *this), FontWeight::medium);
    }

private:
    std::string symbol_;
};

// One capsule per planned step; the current one long and in the ink.
class Dots : public QWidget {
public:
    explicit Dots(OnboardingView& view)
        : view_(view)
    {
        setObjectName(QStringLiteral("dots"));
        setFixedHeight(6);
    }
    QSize sizeHint() const override
    {
        int count = static_cast<int>(view_.steps().size());
        return { count == 0 ? 0 : 16 + (count - 1) * 6 + (count - 1) * 6, 6 };
    }
    void follow()
    {
        setAccessibleName(qs(view_.dotsLabel()));
        updateGeometry();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        auto count = view_.steps().size();
        qreal width = count == 0 ? 0 : 16 + static_cast<qreal>(count - 1) * 12;
        qreal x = (this->width() - width) / 2;
        QColor ink = Studio::color(Studio::current().ink(), *this);
        QColor other = Studio::color(view_.increaseContrast() ? Studio::textSecondary : Studio::controlBorder, *this);
        for (size_t i = 0; i < count; ++i) {
            bool current = i == view_.index();
            qreal w = current ? 16 : 6;
            painter.setBrush(current ? ink : other);
            painter.drawRoundedRect(QRectF(x, 0, w, 6), 3, 3);
            x += w + 6;
        }
    }

private:
    OnboardingView& view_;
};

// The mic-check bar: a track and a fill that never gets narrower than its stub.
class Meter : public QWidget {
public:
    explicit Meter(OnboardingView& view)
        : view_(view)
    {
        setObjectName(QStringLiteral("meter"));
        setFixedSize(static_cast<int>(OnboardingView::kMeterWidth), 12);
        setAccessibleName(QStringLiteral("Microphone level"));
    }
    void follow()
    {
        setAccessibleDescription(qs(OnboardingView::meterValue(view_.level())));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Studio::color(Studio::lineSubtle, *this));
        painter.drawRoundedRect(rect(), 6, 6);
        painter.setBrush(Studio::color(Studio::current().ink(), *this));
        painter.drawRoundedRect(QRectF(0, 0, OnboardingView::meterWidth(view_.level()), 12), 6, 6);
    }

private:
    OnboardingView& view_;
};

// A symbol and a line of text, as one label.
struct SymbolLine {
    QWidget* row;
    SymbolView* symbol;
    QLabel* label;
};

SymbolLine symbolLine(const char* name, std::string symbol, qreal points, bool wraps)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* glyph = new SymbolView(std::move(symbol), points);
    auto* label = new PlainLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(platform::qfont({ points }));
    label->setWordWrap(wraps);
    // A wrapped line (the key's problem, the model's trouble) is centred like the page's body.
    if (wraps)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch();
    layout->addWidget(glyph, 0, Qt::AlignTop);
    layout->addWidget(label);
    layout->addStretch();
    return { row, glyph, label };
}

void paint(SymbolLine line, const Studio::Dynamic& ink)
{
    setInk(*line.label, ink);
    setInk(*line.symbol, ink);
}

// "No Fn key on your keyboard?" with "Use a Different Key…", or the recording row, and the
// problem line under it.
QWidget* keyChooser(OnboardingView& view, std::vector<std::function<void()>>& follow)
{
    auto* chooser = new QWidget;
    chooser->setObjectName(QStringLiteral("keyChooser"));
    auto* stack = new QVBoxLayout(chooser);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    auto* rowText = new PlainLabel;
    rowText->setObjectName(QStringLiteral("keyRow"));
    rowText->setFont(platform::qfont({ 12 }));
    auto* change = new QPushButton(QStringLiteral("Use a Different Key…"));
    change->setObjectName(QStringLiteral("useDifferentKey"));
    change->setFlat(true);
    QFont underlined = platform::qfont({ 12 });
    underlined.setUnderline(true);
    change->setFont(underlined);
    setInk(*change, Studio::current().ink());
    QObject::connect(change, &QPushButton::clicked, change, [&view] { view.recordKey(); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelRecording"));
    cancel->setFont(platform::qfont({ 12 }));
    QObject::connect(cancel, &QPushButton::clicked, cancel, [&view] { view.cancelRecording(); });
    rowLayout->addStretch();
    rowLayout->addWidget(rowText);
    rowLayout->addWidget(change);
    rowLayout->addWidget(cancel);
    rowLayout->addStretch();
    stack->addWidget(row);

    auto problem = symbolLine("keyProblem", "exclamationmark.triangle.fill", 12, true);
    paint(problem, Studio::errorInk);
    stack->addWidget(problem.row);

    follow.push_back([&view, chooser, rowLayout, rowText, change, cancel, problem] {
        chooser->setVisible(view.keyChooserShown());
        bool recording = view.recordingKey();
        rowLayout->setSpacing(recording ? 8 : 4);
        rowText->setText(recording ? QStringLiteral("Press the key you want to use, then let go…") : qs(view.keyRowText()));
        setInk(*rowText, recording ? Studio::current().ink() : Studio::textSecondary);
        change->setVisible(!recording);
        cancel->setVisible(recording);
        auto line = view.keyProblemLine();
        problem.row->setVisible(line.has_value());
        problem.label->setText(line ? qs(*line) : QString());
    });
    return chooser;
}

// The try-it box: a field of the page's width on the raised fill, in a rounded outline, its text
// 12 points in from every side.
class TryBox final : public QPlainTextEdit {
public:
    TryBox()
    {
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(12, 12, 12, 12);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        // The box receives a take; Tab leaves it like any other control.
        setTabChangesFocus(true);
        // Its rounded outline is the whole box: a long text scrolls with the caret, and no square
        // scroll bar stands outside the rounding.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // Whether the flow wants the keyboard here; asked again each time the box comes on screen.
    std::function<bool()> wantsFocus;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return is the window's (continue, or nothing while the box is empty), never a line.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    // The ring of the focus lies on the box's own edge, outside the viewport.
    void focusInEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        update();
    }

    void showEvent(QShowEvent* event) override
    {
        QPlainTextEdit::showEvent(event);
        if (wantsFocus && wantsFocus())
            setFocus(Qt::OtherFocusReason);
    }

    bool event(QEvent* event) override
    {
        // The scroll area paints its own frame here, around the viewport.
        if (event->type() != QEvent::Paint)
            return QPlainTextEdit::event(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, Studio::color(Studio::raised, *this));
        painter.setPen(QPen(Studio::color(Studio::controlBorder, *this), 1));
        painter.drawPath(shape);
        if (hasFocus()) {
            // The keyboard focus, as every field shows it: two pixels of the ink inside the edge.
            painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5.5, 5.5);
        }
        return true;
    }
};

// The try-it box, its stage line, or the model's trouble with "Try Again"; then the chooser.
QWidget* tryItBlock(OnboardingView& view, std::vector<std::function<void()>>& follow)
{
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto trouble = symbolLine("modelTrouble", "exclamationmark.triangle.fill", 12, true);
    paint(trouble, Studio::errorInk);
    trouble.label->setMaximumWidth(kBodyWidth);
    auto* tryAgain = new QPushButton(QStringLiteral("Try Again"));
    tryAgain->setObjectName(QStringLiteral("tryAgain"));
    QObject::connect(tryAgain, &QPushButton::clicked, tryAgain, [&view] { view.tryAgain(); });
    stack->addWidget(trouble.row);
    stack->addWidget(tryAgain, 0, Qt::AlignHCenter);

    auto* box = new TryBox;
    box->setObjectName(QStringLiteral("tryBox"));
    box->setFont(platform::qfont({ 15 }));
    box->setFixedHeight(72);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->setAccessibleName(QStringLiteral("Your first sentence"));
    box->wantsFocus = [&view] { return view.tryFocused(); };
    box->setPlainText(qs(view.tried()));
    QObject::connect(box, &QPlainTextEdit::textChanged, box, [&view, box] { view.setTried(box->toPlainText().toStdString()); });
    stack->addWidget(box);

    auto stage = symbolLine("stageLine", "circle", 12, false);
    stage.row->setFixedHeight(16);
    // The pill of a take into the box hangs under its caret: it would hide the line that reports
    // the take and the download it waits for.
    OverlayWindow::keepClearOfThePill(*stage.row);
    stack->addWidget(stage.row);
    stack->addWidget(keyChooser(view, follow));

    follow.push_back([&view, trouble, tryAgain, box, stage] {
        auto failure = view.modelFailure();
        trouble.row->setVisible(failure.has_value());
        tryAgain->setVisible(failure.has_value());
        trouble.label->setText(failure ? qs(*failure) : QString());
        // A wrapping label asks for less than its column; it takes the column, or its one line.
        trouble.label->setMinimumWidth(std::min(kBodyWidth, trouble.label->fontMetrics().horizontalAdvance(trouble.label->text()) + 1));
        box->setVisible(!failure);
        stage.row->setVisible(!failure);
        if (box->toPlainText().toStdString() != view.tried())
            box->setPlainText(qs(view.tried()));
        if (view.tryFocused() && !box->hasFocus() && box->isVisible())
            box->setFocus(Qt::OtherFocusReason);
        auto line = view.stageLine();
        stage.symbol->setName(line.symbol);
        stage.label->setText(qs(line.text));
        paint(stage, line.error ? Studio::errorInk : Studio::textSecondary);
        // An empty line keeps its height (the row is fixed), so the box never moves.
        stage.symbol->setVisible(line.shown);
    });
    return block;
}

QWidget* doneExtra(OnboardingView& view, ViewEnvironment& environment)
{
    auto* extra = new QWidget;
    auto* stack = new QVBoxLayout(extra);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    if (auto tip = view.handsFreeTip()) {
        auto* card = studioCard(environment);
        card->setObjectName(QStringLiteral("handsFreeTip"));
        // Its flexible space widens it to its full 400 points; the tip wraps inside.
        card->setFixedWidth(400);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        auto* hand = new SymbolView("hand.raised.slash", 13);
        setInk(*hand, Studio::current().ink());
        auto* words = new QVBoxLayout;
        words->setSpacing(4);
        auto* heading = new PlainLabel(QStringLiteral("Keep talking, hands-free"));
        heading->setFont(platform::qfont({ 13, FontWeight::semibold }));
        setInk(*heading, Studio::textPrimary);
        auto* body = new PlainLabel(qs(*tip));
        body->setObjectName(QStringLiteral("tipText"));
        body->setFont(platform::qfont({ 13 }));
        body->setWordWrap(true);
        setInk(*body, Studio::textSecondary);
        words->addWidget(heading);
        words->addWidget(body);
        row->addWidget(hand, 0, Qt::AlignTop);
        row->addLayout(words, 1);
        stack->addWidget(card, 0, Qt::AlignHCenter);
    }
    if (view.offersLogin()) {
        auto* login = new QCheckBox(QStringLiteral("Open Velmot when you log in"));
        login->setObjectName(QStringLiteral("openAtLogin"));
        login->setFont(platform::qfont({ 13 }));
        login->setChecked(view.openAtLogin());
        QObject::connect(login, &QCheckBox::toggled, login, [&view](bool on) { view.setOpenAtLogin(on); });
        stack->addWidget(login, 0, Qt::AlignHCenter);
    }
    return extra;
}

// The page of `step`: hero, title, body text and the step's extra view.
QWidget* makePage(OnboardingView& view, ViewEnvironment& environment, Step step)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(OnboardingView::rawValue(step).data(),
        static_cast<int>(OnboardingView::rawValue(step).size())));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    QWidget* hero = step == Step::welcome ? static_cast<QWidget*>(new BrandTile(80)) : new Hero(std::string(OnboardingView::heroSymbol(step)));
    auto* heroBox = new QWidget;
    heroBox->setFixedSize(96, 96);
    auto* heroLayout = new QVBoxLayout(heroBox);
    heroLayout->setContentsMargins(0, 0, 0, 0);
    heroLayout->addWidget(hero, 0, Qt::AlignCenter);
    stack->addWidget(heroBox, 0, Qt::AlignHCenter);

    auto* title = text("title", 26, Studio::textPrimary, FontWeight::semibold);
    title->setAccessibleDescription(QStringLiteral("header"));
    stack->addSpacing(8);
    stack->addWidget(title);
    // The body wraps in its full column, as many lines as it needs; it is never squeezed.
    auto* body = text("body", 15, Studio::textSecondary);
    body->setFixedWidth(kBodyWidth);
    body->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    stack->addWidget(body, 0, Qt::AlignHCenter);

    std::vector<std::function<void()>> follow;
    QWidget* extra = nullptr;
    switch (step) {
    case Step::globeKey:
        extra = keyChooser(view, follow);
        break;
    case Step::micCheck: {
        auto* meter = new Meter(view);
        follow.push_back([meter] { meter->follow(); });
        extra = meter;
        break;
    }
    case Step::tryIt:
        extra = tryItBlock(view, follow);
        break;
    case Step::done:
        extra = doneExtra(view, environment);
        break;
    default:
        break;
    }
    if (extra) {
        stack->addSpacing(8);
        // The try-it block spans the page; the other extras keep their own width, centred.
        stack->addWidget(extra, 0, step == Step::tryIt ? Qt::Alignment() : Qt::AlignHCenter);
    }
    stack->addStretch();

    auto refresh = [&view, step, title, body, follow = std::move(follow)] {
        title->setText(qs(view.title(step)));
        body->setText(qs(view.bodyText(step)));
        // A label's measure never falls below its minimum: the old one goes first, so a shorter
        // text leaves no empty line behind.
        body->setMinimumHeight(0);
        body->setMinimumHeight(body->heightForWidth(kBodyWidth));
        for (const auto& f : follow)
            f();
    };
    refresh();
    keepWhileAlive(*page, view.onChange(refresh));
    return page;
}

} // namespace

OnboardingWindow::OnboardingWindow(OnboardingView& view, ViewEnvironment& environment, std::function<void()> closing)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , view_(view)
    , closing_(std::move(closing))
    , pages_([](const Step& step) { return std::make_unique<OnboardingPage>(OnboardingPage { step }); })
{
    setWindowTitle(QStringLiteral("Welcome to Velmot"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    followLook(*this, environment);
    // The ink of the buttons and the active dot is the theme's, set by the look's palette.

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(56, 48, 56, 16);
    stack->setSpacing(0);

    pages_.identify(view_.current());
    host_ = new IdentityView<Step, OnboardingPage>(
        pages_, [&view, &environment](OnboardingPage& page) { return makePage(view, environment, page.step); });
    stack->addWidget(host_, 1);
    stack->addSpacing(16);

    auto* dots = new Dots(view_);
    dots_ = dots;
    stack->addWidget(dots_, 0, Qt::AlignHCenter);
    stack->addSpacing(16);

    primary_ = new ProminentButton(QString());
    primary_->setObjectName(QStringLiteral("primary"));
    primary_->setFixedSize(240, 30);
    primary_->setFont(platform::qfont({ 13, FontWeight::semibold }));
    primary_->setDefault(true);
    connect(primary_, &QPushButton::clicked, this, [this] { view_.primary(); });
    secondary_ = new QPushButton(QString());
    secondary_->setObjectName(QStringLiteral("secondary"));
    secondary_->setFlat(true);
    secondary_->setFont(platform::qfont({ 12 }));
    setInk(*secondary_, Studio::textSecondary);
    auto keep = secondary_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    secondary_->setSizePolicy(keep);
    connect(secondary_, &QPushButton::clicked, this, [this] { view_.secondary(); });
    stack->addWidget(primary_, 0, Qt::AlignHCenter);
    stack->addSpacing(8);
    stack->addWidget(secondary_, 0, Qt::AlignHCenter);

    changes_ = view_.onChange([this, dots] {
        refresh();
        dots->follow();
    });
    refresh();
    dots->follow();
    fitHeight();
}

OnboardingWindow::~OnboardingWindow() { changes_ = {}; }

QWidget* OnboardingWindow::page() const { return static_cast<IdentityHost*>(host_)->contentWidget(); }

void OnboardingWindow::refresh()
{
    auto before = shownStep_;
    shownStep_ = view_.current();
    bool changes = before && *before != view_.current();
    QPixmap outgoing;
    QPoint outgoingAt;
    if (auto* shown = page(); shown && changes && isVisible()) {
        outgoing = shown->grab();
        outgoingAt = shown->mapTo(this, QPoint());
    }
    pages_.identify(view_.current());
    if (changes)
        bringIn(outgoing, outgoingAt);
    primary_->setText(qs(view_.primaryTitle()));
    primary_->setEnabled(view_.primaryEnabled());
    auto secondary = view_.secondaryTitle();
    secondary_->setText(secondary ? qs(*secondary) : QStringLiteral(" "));
    secondary_->setEnabled(secondary.has_value());
    secondary_->setVisible(secondary.has_value());
}

void OnboardingWindow::bringIn(const QPixmap& outgoing, QPoint outgoingAt)
{
    auto* page = this->page();
    if (!page)
        return;
    if (transition_)
        transition_->stop();
    delete slide_;
    // The page's place first, so the animation ends where the layout keeps it.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Only a change the flow animates moves the page (a step taken, not the plan's first place).
    const auto& transaction = platform::Transaction::current();
    if (!transaction.animation || transaction.disablesAnimations)
        return;
    auto timing = *transaction.animation;
    QVariantAnimation* animation = nullptr;
    if (view_.transition() == OnboardingView::Transition::fade) {
        auto* fade = new QGraphicsOpacityEffect(page);
        fade->setOpacity(0);
        page->setGraphicsEffect(fade);
        animation = new QPropertyAnimation(fade, "opacity", this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QAbstractAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
    } else {
        // A push from the trailing edge. The pages are pictures on a sheet as wide as the window,
        // over the page's margins, so neither is cut at the margin while it moves: the one shown
        // before leaves by the leading edge as the new one comes in by the trailing edge.
        QPoint at = page->mapTo(this, QPoint());
        QPixmap incoming = page->grab();
        int top = outgoing.isNull() ? at.y() : std::min(at.y(), outgoingAt.y());
        int bottom = at.y() + page->height();
        if (!outgoing.isNull())
            bottom = std::max(bottom, outgoingAt.y() + outgoing.height() / int(outgoing.devicePixelRatio()));
        auto* slide = new QWidget(this);
        slide->setObjectName(QStringLiteral("slide"));
        slide->setAttribute(Qt::WA_TransparentForMouseEvents);
        slide->setAutoFillBackground(true);
        slide->setGeometry(0, top, width(), bottom - top);
        auto picture = [slide](const QPixmap& pixmap, const char* name) {
            auto* label = new PlainLabel(slide);
            label->setObjectName(QString::fromLatin1(name));
            label->setPixmap(pixmap);
            label->resize(pixmap.deviceIndependentSize().toSize());
            return label;
        };
        QLabel* leaving = outgoing.isNull() ? nullptr : picture(outgoing, "outgoing");
        QLabel* coming = picture(incoming, "incoming");
        int distance = width();
        auto place = [=](double progress) {
            int travelled = static_cast<int>(std::lround(progress * distance));
            if (leaving)
                leaving->move(outgoingAt.x() - travelled, outgoingAt.y() - top);
            coming->move(at.x() + distance - travelled, at.y() - top);
        };
        place(0);
        slide->show();
        slide->raise();
        slide_ = slide;
        animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QVariantAnimation::valueChanged, slide, [place](const QVariant& value) { place(value.toDouble()); });
        connect(animation, &QAbstractAnimation::finished, slide, [slide] { slide->deleteLater(); });
    }
    animation->setObjectName(QStringLiteral("transition"));
    animation->setDuration(static_cast<int>(timing.duration * 1000));
    animation->setEasingCurve(timing.curve == platform::Animation::Curve::easeInOut ? QEasingCurve::InOutCubic : QEasingCurve::OutCubic);
    transition_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool OnboardingWindow::event(QEvent* event)
{
    bool handled = QWidget::event(event);
    // A page's texts change its height (a longer body, a warning under the key): the window
    // follows once its layout has taken the change in.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void OnboardingWindow::fitHeight()
{
    auto* stack = layout();
    stack->activate();
    int needed = stack->hasHeightForWidth() ? stack->totalHeightForWidth(kWidth) : stack->totalMinimumSize().height();
    int height = std::max(kHeight, needed);
    if (height != this->height() || minimumHeight() != height)
        setFixedSize(kWidth, height);
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (view_.primaryEnabled())
            view_.primary();
        return;
    case Qt::Key_Escape:
        if (view_.recordingKey())
            view_.cancelRecording();
        else if (view_.cancelBound())
            view_.secondary();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (auto closing = std::exchange(closing_, nullptr))
        closing();
}

} // namespace velmot::ui
