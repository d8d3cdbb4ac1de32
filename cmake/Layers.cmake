# corvia_layer(<name> [lower layers...])
# Makes the folder <name>/ one static library of every .cpp in it (sub-folders excluded,
# so a layer's program entry points can live in a sub-folder). The libraries named after
# it are the only ones it links, which keeps the layer graph one-way.
function(corvia_layer name)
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
  target_link_libraries(${layer}_tests PRIVATE ${layer} test_support GTest::gtest_main
                                               corvia_warnings)
  gtest_discover_tests(${layer}_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CORVIA_TEST=1;QT_QPA_PLATFORM=offscreen")
endfunction()
