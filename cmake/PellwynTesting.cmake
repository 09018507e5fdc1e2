# pellwyn_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>] [LABELS <labels...>])
# Builds one GoogleTest executable and registers each of its cases with CTest.
# Widget tests run on Qt's offscreen platform; nothing needs a display.
#
# Every test carries at least one label (the README's test section says what each means):
#   unit    headless, no child process, no drawing: the fast loop (ctest -L unit)
#   shell   spawns a shell, a pty or another program
#   widget  builds and draws Qt widgets (offscreen)
#   slow    takes long (packages, long timing runs)
#   fuzz    a fuzzer run for a few seconds
# One label a suite (the discovered cases take a single value); a suite without one is announced
# at configure time, and `ctest -N -LE 'unit|shell|widget|slow|fuzz'` lists it.
#
# A test that links the engine (pellwyn_terminal) links its checked copy instead, so that the
# engine's invariants are checked in every build type.
function(pellwyn_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  list(LENGTH T_LABELS _label_count)
  if(NOT _label_count EQUAL 1)
    message(AUTHOR_WARNING "test ${name} wants one label (unit, shell, widget, slow or fuzz)")
  endif()
  if(pellwyn_terminal IN_LIST T_LIBS AND TARGET pellwyn_terminal_checked)
    # Only where no other library brings the shipped engine along: one program holds one engine.
    set(_engine_elsewhere FALSE)
    foreach(_lib ${T_LIBS})
      if(TARGET ${_lib} AND NOT _lib STREQUAL pellwyn_terminal)
        get_target_property(_type ${_lib} TYPE)
        if(_type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(_deps ${_lib} INTERFACE_LINK_LIBRARIES)
        else()
          get_target_property(_deps ${_lib} LINK_LIBRARIES)
        endif()
        if(_deps AND pellwyn_terminal IN_LIST _deps)
          set(_engine_elsewhere TRUE)
        endif()
      endif()
    endforeach()
    if(NOT _engine_elsewhere)
      list(TRANSFORM T_LIBS REPLACE "^pellwyn_terminal$" pellwyn_terminal_checked)
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock pellwyn_warnings)
  # Helpers shared between suites: #include "support/..."
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    PELLWYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PELLWYN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  set(_props TIMEOUT ${T_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS "${T_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${_props})
endfunction()
