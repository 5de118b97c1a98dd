# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -P AssembleShaders.cmake
# Writes the four shader files of a data tree from the one vertex and the one fragment source:
# the time-series programs are the same sources with TIME_SERIES defined after the version line.
foreach(var SOURCE_DIR OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "AssembleShaders.cmake needs -D${var}=...")
  endif()
endforeach()

function(velk_write_stage source static_name series_name)
  file(READ "${SOURCE_DIR}/${source}" text)
  string(REGEX MATCH "^#version[^\n]*\n" version "${text}")
  if(NOT version)
    message(FATAL_ERROR "${source} must begin with a #version line")
  endif()
  string(LENGTH "${version}" skip)
  string(SUBSTRING "${text}" ${skip} -1 body)
  set(banner "// Written by the build from shader/${source}; edit that file, not this one.\n")
  file(WRITE "${OUTPUT_DIR}/${static_name}" "${version}${banner}${body}")
  file(WRITE "${OUTPUT_DIR}/${series_name}" "${version}#define TIME_SERIES 1\n${banner}${body}")
endfunction()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
velk_write_stage(raycaster.vert.glsl raycaster.vsh raycasterAnimation.vsh)
velk_write_stage(raycaster.frag.glsl raycaster.fsh raycasterAnimation.fsh)
