#pragma once

#include "ozmUtil/RingCallback.h"

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/Texture3D>
#include <osg/ref_ptr>

#include <vector>

namespace RayCaster {

// Update callback of the volume's Geode in time-series mode: keeps a ring of 3D textures
// filled with steps step .. step + N - 1 of the simulation clock, binds them to units
// 0 .. N - 1 (unit 0 the current step) and sets "timeBetweenSteps".
class RingTexture3DCallback : public osg::NodeCallback, public ozmUtil::RingCallback
{
public:
    RingTexture3DCallback();
    RingTexture3DCallback(const RingTexture3DCallback&, const osg::CopyOp&);

    const char* libraryName() const override { return "RayCaster"; }
    const char* className() const override { return "RingTexture3DCallback"; }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const RingTexture3DCallback*>(obj) != nullptr;
    }
    osg::Object* cloneType() const override { return new RingTexture3DCallback(); }
    osg::Object* clone(const osg::CopyOp&) const override { return new RingTexture3DCallback(); }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    virtual bool setupImage(osg::Image* image, unsigned int slot);

    bool init() override;
    void clear() override;

    osg::Texture3D* createTexture3D(unsigned int index);
    // Throws std::out_of_range for a slot past the end.
    osg::ref_ptr<osg::Texture3D> getTexture(unsigned int slot);

protected:
    ~RingTexture3DCallback() override;

    std::vector<osg::ref_ptr<osg::Texture3D>> _textures;
    unsigned int _lastStep;
};

} // namespace RayCaster
