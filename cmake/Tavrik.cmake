# tavrik_library(NAME SOURCES... DEPS ...): the library of one package, target tavrik_<NAME>.
function(tavrik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tavrik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tavrik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tavrik_${name} PUBLIC ${ARG_DEPS})
  target_compile_options(tavrik_${name} PRIVATE -Wall -Wextra)
endfunction()

# tavrik_test(NAME LABEL unit|integration|e2e SOURCES... DEPS... [ISOLATED])
# Unit tests are discovered one by one. ISOLATED suites run as one CTest test inside private
# network, mount and process namespaces (tests/isolate.sh), so they may use the real ports and
# /etc/hosts without meeting the machine's own services.
function(tavrik_test name)
  if(NOT TAVRIK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ISOLATED" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TAVRIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVRIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_ISOLATED)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/isolate.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} RUN_SERIAL TRUE TIMEOUT 1200)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
