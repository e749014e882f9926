# Warnings, sanitizers and the helpers every folder uses to declare its library and tests.

add_compile_options(-Wall -Wextra -Wpedantic)
if(KELM_WERROR)
  add_compile_options(-Werror)
endif()

if(WIN32)
  # The compiler's C++ runtime goes into each program; the setup program ships the rest.
  add_link_options(-static-libgcc -static-libstdc++)
endif()

# Cross-built test programs run under an emulator (wine): their cases are listed when the tests
# run, not at every build.
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

if(KELM_SANITIZE)
  add_compile_options(-fsanitize=${KELM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELM_SANITIZE})
endif()

# kelm_library(NAME SOURCES ... [DEPS ...]): one static library per folder; includes are
# written from the repository root ("common/result_codes.h").
function(kelm_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelm_test_program(NAME SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...] [DEPS ...]
#                   [LABELS ...] [ALONE FILTER] [EMULATOR COMMAND...] [PROPERTIES NAME VALUE...]):
# a GoogleTest program whose cases are registered with CTest one by one. POSIX_SOURCES are
# cases about what only POSIX systems have (fork, FIFOs, file-size limits, user ids): left out
# of a Windows build; WINDOWS_SOURCES are built into a Windows build alone (what a case expects
# where the two systems word a reason their own way). The cases that FILTER
# (a --gtest_filter pattern) selects run while no other test runs: those that talk over a
# simulated serial line, whose acknowledge windows are a few tens of milliseconds and must not
# be starved by parallel tests. The program's other cases run in parallel. EMULATOR is a
# command that CTest puts before the program, for listing and running its cases (e.g. `env`
# with a preload). PROPERTIES are further CTest properties of every case (a fixture, say).
include(GoogleTest)
find_package(GTest REQUIRED)
function(kelm_test_program name)
  cmake_parse_arguments(ARG "" "ALONE" "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;DEPS;LABELS;EMULATOR;PROPERTIES" ${ARGN})
  if(WIN32)
    list(APPEND ARG_SOURCES ${ARG_WINDOWS_SOURCES})
  else()
    list(APPEND ARG_SOURCES ${ARG_POSIX_SOURCES})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelm_test_support GTest::gmock GTest::gtest
    GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KELM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  set(properties TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  list(APPEND properties ${ARG_PROPERTIES})
  if(ARG_ALONE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_ALONE}"
      PROPERTIES ${properties} RUN_SERIAL TRUE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_ALONE}"
      PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# kelm_gui_test_program(NAME SOURCES ... [DEPS ...] [EMULATOR COMMAND...]
#                       [PROPERTIES NAME VALUE...]): a GoogleTest program for the desktop
# program's widgets. Its main creates the QApplication; the cases run on Qt's offscreen
# platform, so they need no display. EMULATOR and PROPERTIES as for kelm_test_program (the
# environment is set here: add to it with ENVIRONMENT_MODIFICATION).
function(kelm_gui_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;EMULATOR;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/gui_test_main.cpp)
  if(ARG_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelm_test_support Qt6::Widgets Qt6::Test
    GTest::gmock GTest::gtest)
  target_compile_definitions(${name} PRIVATE KELM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 LABELS gui ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_PROPERTIES})
endfunction()
