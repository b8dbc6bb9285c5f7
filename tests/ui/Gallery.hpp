#pragma once

#include "ui/QtTestApp.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The gallery: views registered with a model in a given state are rendered offscreen at scale 2
// in every look (light, dark, each with more contrast) into <build>/gallery/, for a person to
// look at. A view registers itself from its own test file:
//
//     const test::GalleryEntry sample("sample-card", [](test::GalleryContext& context) { ... });
namespace velmot::test {

// What a registered view is built with: the simulated machine on virtual time (its loop also
// delivers Qt's events) and the look's environment.
struct GalleryContext {
    platform::sim::SimEnvironment& env;
    ui::ViewEnvironment& environment;
    bool dark;
};

// A built view and whatever keeps it alive (its model, its identity host).
struct GalleryShot {
    virtual ~GalleryShot() = default;
    virtual QWidget& widget() = 0;
};

using GalleryBuild = std::function<std::unique_ptr<GalleryShot>(GalleryContext&)>;

struct GalleryView {
    std::string name;
    GalleryBuild build;
    // False for a transparent panel (the overlay's pill): its corner shows no window surface.
    bool surface = true;
};

inline std::vector<GalleryView>& galleryViews()
{
    static std::vector<GalleryView> views;
    return views;
}

struct GalleryEntry {
    GalleryEntry(std::string name, GalleryBuild build) { galleryViews().push_back({ std::move(name), std::move(build) }); }
};

} // namespace velmot::test
