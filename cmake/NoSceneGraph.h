// Read before every source of a library that links no scene-graph library (see
// cmake/VelkTargets.cmake): a scene-graph header included there fails to compile at its first
// use of these names.
#pragma GCC poison osg osgDB osgGA osgUtil osgViewer OpenThreads
