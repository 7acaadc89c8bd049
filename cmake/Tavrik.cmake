# tavrik_library(NAME SOURCES... DEPS ...): the library of one package, target tavrik_<NAME>.
function(tavrik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tavrik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tavrik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tavrik_${name} PUBLIC ${ARG_DEPS})
  target_compile_options(tavrik_${name} PRIVATE -Wall -Wextra)
endfunction()

# tavrik_test(NAME LABEL unit|integration|e2e SOURCES... DEPS... [ISOLATED] [WINDOWS])
# Unit tests are discovered one by one. ISOLATED suites run as one CTest test inside private
# network, mount and process namespaces (tests/isolate.sh), so they may use the real ports and
# /etc/hosts without meeting the machine's own services. WINDOWS suites are also built by the
# Windows build, where they run under wine with the label "windows" (in place of their own);
# the others are built only for POSIX. ODD_PATH (with ISOLATED) registers the suite a second
# time as NAME_odd_path, run with its temporary folder, where its base directories live, under a
# path holding a space, an apostrophe and non-ASCII letters (tests/odd_path.sh).
function(tavrik_test name)
  if(NOT TAVRIK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ISOLATED;WINDOWS;ODD_PATH" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(WIN32)
    if(NOT ARG_WINDOWS)
      return()
    endif()
    set(ARG_LABEL windows)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TAVRIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVRIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_ISOLATED)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/isolate.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} RUN_SERIAL TRUE TIMEOUT 1200)
    if(ARG_ODD_PATH)
      add_test(NAME ${name}_odd_path COMMAND ${PROJECT_SOURCE_DIR}/tests/isolate.sh
               ${PROJECT_SOURCE_DIR}/tests/odd_path.sh $<TARGET_FILE:${name}>)
      set_tests_properties(${name}_odd_path PROPERTIES LABELS ${ARG_LABEL} RUN_SERIAL TRUE
                           TIMEOUT 1200)
    endif()
  else()
    # Under wine a listing can wait for the wine server or a prefix update of its own.
    if(WIN32)
      set(discovery_timeout 300)
    else()
      set(discovery_timeout 60)
    endif()
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL}
                         DISCOVERY_TIMEOUT ${discovery_timeout})
  endif()
endfunction()

# tavrik_embed_templates(NAME [DIR dir]): compiles every *.tmpl under src/<NAME>/templates/ (or
# DIR) into tavrik_<NAME>, where text::embedded("<NAME>/<path without .tmpl>") returns its text.
# Call it after tavrik_library(NAME ...); the library then links tavrik_text. The generated source registers the files while the program
# starts; every program that links tavrik_<NAME> is told to keep that source's anchor symbol, so
# the static linker cannot drop the registration even when nothing else refers to it.
function(tavrik_embed_templates name)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/templates)
  if(ARG_DIR)
    set(root ${ARG_DIR})
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_templates_${name}.cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/*.tmpl)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPACKAGE=${name} -DROOT=${root} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTemplates.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedTemplates.cmake
    COMMENT "Embedding the templates of ${name}" VERBATIM)
  target_sources(tavrik_${name} PRIVATE ${output})
  target_link_libraries(tavrik_${name} PUBLIC tavrik_text)
  if(MSVC)
    target_link_options(tavrik_${name} INTERFACE "LINKER:/INCLUDE:tavrik_embedded_templates_${name}")
  else()
    target_link_options(tavrik_${name} INTERFACE "LINKER:--undefined=tavrik_embedded_templates_${name}")
  endif()
endfunction()
