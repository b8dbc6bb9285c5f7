/*
 * Puts the sample card in the gallery as "sample-card", with a fixed answer in place of a server,
 * in a window 420 wide and as high as its layout asks.
 */
#include "ui/Gallery.hpp"
#include "ui/SampleCard.hpp"
#include "velmot/ui/view/IdentityView.hpp"

#include <QVBoxLayout>

namespace velmot::test {
namespace {

// The sample card after one save and an edit since, with the server's answer in.
struct SampleShot : GalleryShot {
    explicit SampleShot(GalleryContext& context)
        : keyed([&context](int) {
            return std::make_unique<SampleCardModel>(context.environment, context.env.pool(), context.env.runLoop(),
                [](std::stop_token) { return std::string("Said at the end of a hands-free take, it finishes the take and is left out of the text."); });
        })
    {
        keyed.identify(0);
        // The save must come before the edit: the list then ends in "over and out" while the field
        // differs, so the Save button is enabled.
        keyed.content()->save();
        keyed.content()->phrase.set("over and out, thanks");
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::IdentityView<int, SampleCardModel>(keyed, [&context](SampleCardModel& model) {
            return new SampleCard(model, context.environment, context.env.runLoop());
        }));
        window.resize(420, window.sizeHint().height());
    }
    QWidget& widget() override { return window; }

    // Members go in reverse order, so the window and the views in it are destroyed before the
    // model they refer to.
    ui::KeyedContent<int, SampleCardModel> keyed;
    QWidget window;
};

const GalleryEntry sample("sample-card", [](GalleryContext& context) { return std::make_unique<SampleShot>(context); });

} // namespace
} // namespace velmot::test
