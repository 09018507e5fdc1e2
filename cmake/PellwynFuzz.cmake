# libFuzzer targets. The fuzzer needs clang while the main build may use g++, so a target is
# compiled by clang in build steps of its own (one object per source, through ccache when present,
# headers tracked by depfiles) and ctest only runs the built program for a few seconds. The
# sanitizer builds skip them: the fuzzers already run their code under ASan and UBSan.
#
# pellwyn_fuzz_available() sets PELLWYN_FUZZ in the caller when clang is there.
# pellwyn_add_fuzz_target(<name> SOURCES <files> [MOC <headers>] [CFLAGS <flags>]
#                         [LDFLAGS <flags>])
#   builds ${CMAKE_CURRENT_BINARY_DIR}/fuzz/<name> (target <name>_target) and sets
#   <name>_BIN and <name>_DIR in the caller.
# pellwyn_add_fuzz_test(<name> SEEDS <dir> [SECONDS <n>])
#   runs it on a corpus seeded from <dir> (tests/support/run_fuzz.sh).

find_program(PELLWYN_CLANGXX clang++)

macro(pellwyn_fuzz_available)
  if(PELLWYN_CLANGXX AND NOT PELLWYN_SANITIZE AND NOT PELLWYN_TSAN)
    set(PELLWYN_FUZZ TRUE)
  else()
    set(PELLWYN_FUZZ FALSE)
  endif()
endmacro()

set(PELLWYN_FUZZ_FLAGS -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined)

function(pellwyn_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;MOC;CFLAGS;LDFLAGS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${_dir})
  set(_launcher)
  if(PELLWYN_CCACHE)
    set(_launcher ${PELLWYN_CCACHE})
  endif()
  set(_sources)
  foreach(_src ${F_SOURCES})
    get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _sources ${_abs})
  endforeach()
  # Classes with signals: their meta-object code, made by moc from the header.
  foreach(_header ${F_MOC})
    get_filename_component(_hname ${_header} NAME_WE)
    set(_moc ${_dir}/${name}_moc_${_hname}.cpp)
    add_custom_command(
      OUTPUT ${_moc}
      COMMAND Qt6::moc ${_header} -o ${_moc}
      DEPENDS ${_header}
      COMMENT "moc ${_hname}.h for the fuzz target ${name}"
      VERBATIM)
    list(APPEND _sources ${_moc})
  endforeach()
  set(_objects)
  foreach(_src ${_sources})
    get_filename_component(_sname ${_src} NAME_WE)
    set(_obj ${_dir}/${name}_${_sname}.o)
    add_custom_command(
      OUTPUT ${_obj}
      COMMAND ${_launcher} ${PELLWYN_CLANGXX} ${PELLWYN_FUZZ_FLAGS}
              -I${PROJECT_SOURCE_DIR}/src ${F_CFLAGS}
              -MD -MF ${_obj}.d -c ${_src} -o ${_obj}
      DEPENDS ${_src}
      DEPFILE ${_obj}.d
      COMMENT "Compiling ${_sname}.cpp for the fuzz target ${name} (clang)"
      VERBATIM)
    list(APPEND _objects ${_obj})
  endforeach()
  set(_bin ${_dir}/${name})
  add_custom_command(
    OUTPUT ${_bin}
    COMMAND ${PELLWYN_CLANGXX} ${PELLWYN_FUZZ_FLAGS} ${_objects} ${F_LDFLAGS} -o ${_bin}
    DEPENDS ${_objects}
    COMMENT "Linking the fuzz target ${name} (clang)"
    VERBATIM)
  add_custom_target(${name}_target ALL DEPENDS ${_bin})
  set(${name}_BIN ${_bin} PARENT_SCOPE)
  set(${name}_DIR ${_dir} PARENT_SCOPE)
endfunction()

function(pellwyn_add_fuzz_test name)
  cmake_parse_arguments(F "" "SEEDS;SECONDS" "" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  add_test(NAME ${name}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/run_fuzz.sh ${_dir}/${name}
                   ${F_SEEDS} ${_dir}/${name}_corpus ${F_SECONDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
