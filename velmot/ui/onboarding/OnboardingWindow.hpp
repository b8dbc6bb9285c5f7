#pragma once

#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/ViewModel.hpp"

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace velmot::ui {

// The page of one step; rebuilt whenever the step changes.
struct OnboardingPage {
    OnboardingView::Step step;
};

// The welcome window, 560 × 520 points on Studio's surface (taller only while a page's lines need
// more, so none is cut): the page of the current step, the progress dots and the two buttons. It presents the flow and forwards the person's acts; Return
// and Esc go to the flow's rules. `closing` runs once as the window closes, by its close button
// or by the flow.
class OnboardingWindow : public QWidget {
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 520;

    OnboardingWindow(OnboardingView& view, ViewEnvironment& environment, std::function<void()> closing);
    ~OnboardingWindow() override;

    OnboardingView& view() const { return view_; }
    QWidget* page() const;
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* secondaryButton() const { return secondary_; }
    QWidget* dots() const { return dots_; }
    // The labels and controls of the page shown now, found by their object names.
    template <class T> T* find(const char* name) const { return findChild<T*>(QString::fromLatin1(name)); }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    // 520 points high, or as high as the laid-out page, dots and buttons need when that is more.
    void fitHeight();
    // Animates the new page in as the flow asks: a push, with the page that was shown (its picture
    // `outgoing`, taken where it stood in the window) moving out ahead of it across the whole
    // window; or under Reduce Motion a fade.
    void bringIn(const QPixmap& outgoing, QPoint outgoingAt);

    OnboardingView& view_;
    std::function<void()> closing_;
    KeyedContent<OnboardingView::Step, OnboardingPage> pages_;
    QWidget* host_ = nullptr;
    QWidget* dots_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* secondary_ = nullptr;
    platform::Subscription changes_;
    std::optional<OnboardingView::Step> shownStep_;
    QPointer<QAbstractAnimation> transition_;
    // The two pages' pictures while a push runs.
    QPointer<QWidget> slide_;
};

} // namespace velmot::ui
