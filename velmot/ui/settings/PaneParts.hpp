#pragma once

#include "velmot/core/Studio.hpp"
#include "velmot/ui/model/ViewModel.hpp"
#include "velmot/ui/settings/PaneHost.hpp"
#include "velmot/ui/view/PlainLabel.hpp"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

// Small pieces the settings panes share: rules, the spinner, warning lines, badges, and the
// content that keeps a pane's models on screen with it.
namespace velmot::ui {

class SymbolView;
class ViewEnvironment;

QString qtext(std::string_view text);
// `text` with a place to break after each character of a run too long for any line that offers
// none (a server's name of 80 letters), so a wrapping label keeps it inside its width instead of
// widening the pane. Shorter runs are left whole.
QString breakable(const QString& text);

// A one-point rule in Studio's subtle line colour, with `padding` points above and below.
class Divider : public QWidget {
public:
    explicit Divider(int padding = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding_;
};

// The small progress spinner: twelve spokes, the brightest one turning while it shows.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

// A symbol and a wrapping sentence in one ink, 12 points: the warnings under a control. Hidden
// while it has no text.
class SymbolLine : public QWidget {
public:
    SymbolLine(std::string symbol, const Studio::Dynamic& ink, QWidget* parent = nullptr);
    void setText(const std::optional<std::string>& text);
    void setSymbol(std::string symbol, const Studio::Dynamic& ink);
    QLabel* label() const { return label_; }
    SymbolView* symbol() const { return symbol_; }

private:
    SymbolView* symbol_;
    QLabel* label_;
};

// A label in the system font at `points`, in `ink`, wrapping when asked.
QLabel* inkText(const std::string& text, qreal points, const Studio::Dynamic& ink, bool wrapping = true);

// The short state word beside a model's name: 10 points, medium, in `ink` on a capsule of the
// same colour at 8 % opacity.
class Badge : public PlainLabel {
public:
    Badge(const std::string& text, const Studio::Dynamic& ink, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Studio::Dynamic ink_;
};

// A pane's stack of sections: 24 points apart, no margin.
QVBoxLayout* paneStack(QWidget& pane);
// The one section a pane shows in a process that is not the running agent: its title and the
// sentence pointing to the menu bar icon. Answers the sentence's label.
QLabel* notRunningSection(QVBoxLayout& stack, const std::string& title, std::string_view text, ViewEnvironment& environment);

// A push button that runs `clicked`.
QPushButton* actionButton(const QString& title, std::function<void()> clicked);
// A rounded one-line field: its typing goes to `edited`, Return to `submitted` (when given).
QLineEdit* entryField(const QString& placeholder, int maxWidth, const QString& accessibleName,
    std::function<void(std::string)> edited, std::function<void()> submitted = {});

// Show a model's value in a control without counting as the person's act.
void checkQuietly(QAbstractButton& toggle, bool on);
void textQuietly(QLineEdit& field, const std::string& text);
// Fills a picker with (title, value) entries when they changed, and selects `value`.
void showEntries(QComboBox& box, const std::vector<std::pair<std::string, std::string>>& entries, const std::string& value);
// The value of the picker's current entry.
std::string chosenValue(const QComboBox& box);

// Pane content that keeps a model on screen while the pane is: the host tells the content, and
// the content tells the model (and any section models it holds).
template <class Model> class ModelOnScreen {
public:
    explicit ModelOnScreen(std::unique_ptr<Model> model)
        : made_(std::move(model))
        , keyed_([this](const int&) { return std::move(made_); })
    {
        keyed_.identify(0);
    }
    Model& operator*() const { return *keyed_.content(); }
    Model* operator->() const { return keyed_.content(); }
    void setOnScreen(bool onScreen) { keyed_.setOnScreen(onScreen); }

private:
    std::unique_ptr<Model> made_;
    KeyedContent<int, Model> keyed_;
};

} // namespace velmot::ui
