// The outline and the axes drawn around the volume follow its box when it changes after the
// scene was decorated (a series' box fitted to its first step).
#include "shell/ViewDecorations.h"

#include <osg/ComputeBoundsVisitor>
#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

namespace {

osg::BoundingBox boundsOf(osg::Node* node)
{
    osg::ComputeBoundsVisitor bounds;
    node->accept(bounds);
    return bounds.getBoundingBox();
}

// The outline's box: the corners of its lines.
osg::BoundingBox outlineOf(osg::Group& root)
{
    auto* decorations = dynamic_cast<osg::Switch*>(root.getChild(root.getNumChildren() - 1));
    if (decorations == nullptr) return {};
    return boundsOf(decorations->getChild(0));
}

} // namespace

TEST(ViewDecorations, OutlineFollowsTheVolumesBox)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> volume = new osg::Geode;
    osg::ref_ptr<osg::Box> shape = new osg::Box(osg::Vec3(0.5f, 0.5f, 0.25f), 1.f, 1.f, 0.5f);
    osg::ref_ptr<osg::ShapeDrawable> cube = new osg::ShapeDrawable(shape.get());
    volume->addDrawable(cube.get());
    root->addChild(volume.get());
    osg::ref_ptr<ozmGUI::ViewDecorations> decorations = new ozmGUI::ViewDecorations;
    decorations->attach(root.get(), volume.get(), nullptr, 0.f, 1.f);
    EXPECT_EQ(outlineOf(*root)._max, osg::Vec3f(1.f, 1.f, 0.5f));

    decorations->followVolume();
    EXPECT_EQ(outlineOf(*root)._max, osg::Vec3f(1.f, 1.f, 0.5f));

    shape->setCenter(osg::Vec3(0.25f, 0.25f, 0.5f));
    shape->setHalfLengths(osg::Vec3(0.25f, 0.25f, 0.5f));
    cube->build();
    cube->dirtyBound();
    // The update traversal keeps it on the box.
    osgUtil::UpdateVisitor update;
    root->accept(update);
    EXPECT_EQ(outlineOf(*root)._min, osg::Vec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(outlineOf(*root)._max, osg::Vec3f(0.5f, 0.5f, 1.f));
}

// The legend's labels read as numbers of the range, not as the float they happen to be.
TEST(ViewDecorations, RangeLabelsAreRoundedToTheSpan)
{
    struct Case
    {
        float v, lo, hi;
        const char* text;
    };
    for (const Case& c :
         {Case{1.458e-07f, 1.458e-07f, 1.26965f, "0"}, Case{1.26965f, 1.458e-07f, 1.26965f, "1.27"},
          Case{-3.5f, -3.5f, 41.25f, "-3.5"}, Case{41.25f, -3.5f, 41.25f, "41.3"},
          Case{0.05f, 0.f, 0.05f, "0.05"}, Case{4000.f, 0.f, 4000.f, "4000"}, Case{-1e-9f, -1e-9f, 2.f, "0"},
          Case{2.5e-6f, 1e-6f, 2.5e-6f, "2.5e-06"}, Case{1.5e9f, 0.f, 1.5e9f, "1.5e+09"}})
        EXPECT_EQ(ozmGUI::ViewDecorations::rangeText(c.v, c.lo, c.hi), c.text)
            << c.v << " in " << c.lo << ".." << c.hi;
}
