# Common settings for velk's own targets.
function(velk_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(OZM_STRICT_BUILD)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  if(OZM_SANITIZER)
    target_compile_options(${target} PUBLIC -fsanitize=${OZM_SANITIZER} -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=${OZM_SANITIZER})
  endif()
endfunction()

# The include root of library `name`: a directory that holds the source folder `folder` alone.
function(velk_include_root name folder out)
  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(link_parent ${include_root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${include_root}/${folder} SYMBOLIC)
  set(${out} ${include_root} PARENT_SCOPE)
endfunction()

# velk_add_library(name [QT] [FOLDER dir] SOURCES ... [LIBS ...] [PRIVATE_LIBS ...]): a static
# library of one source folder (FOLDER, the current one by default), its headers included as
# "<folder>/Header.h". The layering is the build's: the include root that offers a library's
# headers holds that folder alone, so code sees the headers of its own library and of the
# libraries it links, no others. LIBS are part of the library's interface (its headers include
# them) and reach its users; PRIVATE_LIBS are its own. A library that links no scene-graph
# library may not use one either: the scene graph's headers lie in the compiler's default
# search path, where no include directory can hide them, so their names are poisoned instead.
function(velk_add_library name)
  cmake_parse_arguments(ARG "QT" "FOLDER" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  velk_include_root(${name} ${ARG_FOLDER} include_root)

  add_library(${name} STATIC ${ARG_SOURCES})
  velk_target_defaults(${name})
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})

  set(uses_osg FALSE)
  foreach(lib IN LISTS ARG_LIBS ARG_PRIVATE_LIBS)
    if(lib IN_LIST OPENSCENEGRAPH_LIBRARIES)
      set(uses_osg TRUE)
    endif()
  endforeach()
  if(uses_osg)
    target_include_directories(${name} SYSTEM PUBLIC ${OPENSCENEGRAPH_INCLUDE_DIRS})
  else()
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/NoSceneGraph.h)
  endif()
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
  endif()
  install(TARGETS ${name} ARCHIVE DESTINATION lib)
endfunction()

# velk_add_headers(name FOLDER dir): headers alone (no code, no library), included as
# "<dir>/Header.h" by the targets that link `name`, as a library's are.
function(velk_add_headers name)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  velk_include_root(${name} ${ARG_FOLDER} include_root)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${include_root})
endfunction()

# velk_add_executable(name SOURCES ... LIBS ...): a program in the build root.
function(velk_add_executable name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  velk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
  endif()
  add_dependencies(${name} velk_shaders)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# velk_add_test(name SOURCES ... LIBS ... LABELS ... [ARGS ...] [TIMEOUT s] [QT] [DISPLAY]): one test
# program, one CTest test. DISPLAY tests need an X server: each gets a virtual one of its own
# when Xvfb is installed (VELK_OWN_X_SERVERS), so they run in parallel; otherwise they use
# $DISPLAY, and those that put windows on it take turns (velk_x_screen_lock). The others run
# with Qt's offscreen platform.
function(velk_add_test name)
  cmake_parse_arguments(ARG "QT;DISPLAY;GTEST" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  velk_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  endif()
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${name} velk_shaders)
  if(ARG_DISPLAY AND VELK_OWN_X_SERVERS)
    add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/own-x-server.sh
                                  $<TARGET_FILE:${name}> ${ARG_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(env "VELK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "VELK_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "VELK_DATA_ROOT=${VELK_DATA_ROOT}" ${ARG_ENV})
  if(NOT ARG_DISPLAY)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  elseif(OZM_SANITIZER)
    # Mesa's driver is unloaded at exit, so what it keeps until then shows as leaks from an
    # unknown module, which no suppression can name; tests that draw with OpenGL run without
    # leak checking. Every other test keeps it.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "${env}")
endfunction()

# velk_x_screen_lock(test...): the tests put windows on the one X screen they share, move the
# pointer, type and capture the screen: one at a time, so that no window lands on another's
# picture. Nothing to do when every such test has a server of its own.
function(velk_x_screen_lock)
  if(VELK_OWN_X_SERVERS)
    return()
  endif()
  foreach(test IN LISTS ARGN)
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK velk_x_screen)
    endif()
  endforeach()
endfunction()
