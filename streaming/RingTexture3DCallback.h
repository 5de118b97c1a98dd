#pragma once

#include "ozmUtil/RingCallback.h"

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/Texture3D>
#include <osg/ref_ptr>

#include <set>
#include <string>
#include <vector>

namespace RayCaster {

// Update callback of the volume's Geode in time-series mode: keeps a ring of 3D textures
// filled with steps step .. step + N - 1 of the simulation clock (round to the first steps
// when the clock loops, held at the last one when it does not), binds them to the texture
// units of textureUnit(0 .. N - 1) (unit 0 the current step, unit 1 the next) and sets
// "timeBetweenSteps".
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

    // Texture unit of ring position k (k = 0 the current step). Unit 2 carries the
    // transfer-function texture, so positions from 2 on go to units 3, 4, ...
    static unsigned int textureUnit(unsigned int k) { return k < 2 ? k : k + 1; }

    // Steps whose file did not arrive in time; they are no longer waited for.
    const std::set<unsigned int>& getSkippedSteps() const { return _skippedSteps; }

    // Wall-clock seconds one update may spend waiting for files, all slots together.
    double _frameWaitLimit;
    // Wall-clock seconds a slot waits for its file (over as many frames as it takes) before
    // the file is reported and its step skipped; sooner if the ring moves on.
    double _fileWaitLimit;

protected:
    ~RingTexture3DCallback() override;

    // Reports the file of a step once and stops waiting for it.
    void skipStep(unsigned int file);
    // The update proper; operator() adds the traversal of the node's children.
    void updateRing(osg::Node* node, osg::NodeVisitor* nv);
    // Takes the file of slot i if the image sequence has it, waiting until `deadline` (a
    // steady-clock time in seconds) at most. True when the slot is filled.
    bool loadSlot(unsigned int i, double deadline, bool& cancelled);

    std::vector<osg::ref_ptr<osg::Texture3D>> _textures;
    unsigned int _lastStep;

    // Per slot: steady-clock time at which it began to wait for its current file, < 0 if not.
    std::vector<double> _waitSince;
    std::set<unsigned int> _skippedSteps;
};

} // namespace RayCaster
