# corvia_layer(<name> [lower layers...])
# Makes the folder <name>/ one static library of every .cpp in it (sub-folders excluded,
# so a layer's program entry points can live in a sub-folder). The libraries named after
# it are the only ones it links, which keeps the layer graph one-way.
function(corvia_layer name)
  corvia_layer_folder(${name} ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN} PRIVATE corvia_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# corvia_layer_tests(<layer>)
# One test binary per layer, of every tests/<layer>/*.cpp, with the shared fakes.
function(corvia_layer_tests layer)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${layer}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${layer}_tests ${sources})
  target_link_libraries(${layer}_tests PRIVATE ${layer} test_support test_litter_guard
                                               GTest::gtest_main corvia_warnings)
  gtest_discover_tests(${layer}_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CORVIA_TEST=1;CORVIA_PHONEBOOK=/nonexistent/phonebook;QT_QPA_PLATFORM=offscreen")
endfunction()

# corvia_layer_folder(<folder> [folders it uses...])
# Records <folder> (a layer, or a sub-folder that is a library or program of its own) and the
# folders it may include in the layer graph. corvia_layer records its layer itself.
function(corvia_layer_folder folder)
  set_property(GLOBAL APPEND PROPERTY CORVIA_LAYER_FOLDERS ${folder})
  set_property(GLOBAL PROPERTY CORVIA_LAYER_USES_${folder} ${ARGN})
endfunction()

# corvia_layer_check()
# Writes the layer graph into the build directory and adds the test that holds every
# #include of the recorded folders to it (cmake/CheckLayers.cmake). Call it once every
# folder is recorded.
function(corvia_layer_check)
  get_property(folders GLOBAL PROPERTY CORVIA_LAYER_FOLDERS)
  set(graph "set(CORVIA_LAYER_FOLDERS ${folders})\n")
  foreach(folder ${folders})
    get_property(uses GLOBAL PROPERTY CORVIA_LAYER_USES_${folder})
    string(APPEND graph "set(CORVIA_LAYER_USES_${folder} ${uses})\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layer-graph.cmake "${graph}")
  add_test(NAME LayerIncludes
           COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                   -DGRAPH=${PROJECT_BINARY_DIR}/layer-graph.cmake
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
endfunction()
