#pragma once

namespace ozmIO {

// Adds velk's volume readers (MetaImage .mhd/.mha, NRRD .nrrd/.nhdr, NIfTI .nii, VTK images
// .vti and legacy .vtk, brick stores .bricks) to the scene-graph library's registry, so osgDB::readImageFile
// opens those files, and guards every image read against files that would block it or crash the library
// (ImageFileGuard; it also opens the first three formats gzipped, scan.nii.gz). Safe to call more than once.
void registerReaders();

} // namespace ozmIO
