#pragma once

namespace ozmIO {

// Adds velk's volume readers (MetaImage .mhd/.mha, NRRD .nrrd/.nhdr) to the scene-graph
// library's registry, so osgDB::readImageFile opens those files, and guards every image read
// against files that would block it (ImageFileGuard). Safe to call more than once.
void registerReaders();

} // namespace ozmIO
