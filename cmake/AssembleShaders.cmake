# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -P AssembleShaders.cmake
# Writes the four shader files of a data tree from the one vertex and the one fragment source:
# the time-series programs are the same sources with TIME_SERIES defined after the version line.
# Each file carries the definitions of ShaderInterface.h (those the C++ is built with) after
# its version line, so a stored tree's shaders need nothing from the program that reads them.
foreach(var SOURCE_DIR OUTPUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "AssembleShaders.cmake needs -D${var}=...")
  endif()
endforeach()

# The #define lines of ShaderInterface.h. Anything else but comments and the C++ include guard
# would be lost on the way, or not be GLSL: refused.
function(velk_read_interface out)
  file(STRINGS "${SOURCE_DIR}/ShaderInterface.h" lines)
  set(defines "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define [A-Z][A-Z0-9_]* [^ ].*$")
      string(APPEND defines "${line}\n")
    elseif(NOT line MATCHES "^(//.*|#pragma once|[ \t]*)$")
      message(FATAL_ERROR "ShaderInterface.h: \"${line}\" is not a #define line, a comment or blank")
    endif()
  endforeach()
  if(defines STREQUAL "")
    message(FATAL_ERROR "ShaderInterface.h defines nothing")
  endif()
  set(${out} "${defines}" PARENT_SCOPE)
endfunction()

function(velk_write_stage source static_name series_name interface)
  file(READ "${SOURCE_DIR}/${source}" text)
  string(REGEX MATCH "^#version[^\n]*\n" version "${text}")
  if(NOT version)
    message(FATAL_ERROR "${source} must begin with a #version line")
  endif()
  string(LENGTH "${version}" skip)
  string(SUBSTRING "${text}" ${skip} -1 body)
  string(CONCAT banner "// Written by the build from shader/${source}, the definitions above from "
                "shader/ShaderInterface.h: edit those files, not this one.\n")
  file(WRITE "${OUTPUT_DIR}/${static_name}" "${version}${interface}${banner}${body}")
  file(WRITE "${OUTPUT_DIR}/${series_name}" "${version}#define TIME_SERIES 1\n${interface}${banner}${body}")
endfunction()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
velk_read_interface(interface)
velk_write_stage(raycaster.vert.glsl raycaster.vsh raycasterAnimation.vsh "${interface}")
velk_write_stage(raycaster.frag.glsl raycaster.fsh raycasterAnimation.fsh "${interface}")
