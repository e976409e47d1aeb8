# Warnings for our own targets; Qt's and the system's headers are included as
# system headers by CMake, so they do not count.
add_library(orvalle_warnings INTERFACE)
target_compile_options(orvalle_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Woverloaded-virtual
  -Wno-unused-parameter)
# Under CI when CI holds anything but nothing, 0 or false: the reading of
# tests/common/RequireService.h. Only the plain build turns warnings into
# errors: the sanitizers' instrumentation makes the compiler warn of values
# "maybe used uninitialized" in Qt's own headers that the plain build, built
# first from the same sources, does not see.
string(TOLOWER "$ENV{CI}" orvalle_ci)
string(STRIP "${orvalle_ci}" orvalle_ci)
if(ORVALLE_WERROR OR (ORVALLE_SANITIZE STREQUAL "" AND NOT orvalle_ci STREQUAL ""
                      AND NOT orvalle_ci MATCHES "^(0|false)$"))
  target_compile_options(orvalle_warnings INTERFACE -Werror)
endif()

# orvalle_test(NAME SOURCES... [LIBS ...] [TIMEOUT seconds] [DBUS_SESSION] [NO_TEST]) —
# a QtTest executable run by ctest headless on the offscreen platform.
# DBUS_SESSION runs it on a private session bus of its own (dbus-run-session),
# for a test that puts its own services on the session bus. NO_TEST builds
# it only, for a program that ctest runs under a wrapper of its own.
function(orvalle_test name)
  cmake_parse_arguments(T "DBUS_SESSION;NO_TEST" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE Qt6::Test orvalle_warnings ${T_LIBS})
  # Tests share helpers under tests/common/.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # Known by tests/CMakeLists.txt, which fails on a test source no test lists.
  foreach(source IN LISTS T_SOURCES T_UNPARSED_ARGUMENTS)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ORVALLE_TEST_SOURCES ${source})
  endforeach()
  if(T_NO_TEST)
    return()
  elseif(T_DBUS_SESSION)
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVALLE_PLUGIN_DIR=${ORVALLE_PLUGIN_DIR};ORVALLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVALLE_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# orvalle_subsystem(NAME LIBS ... [RESOURCES qrc...]) — the shared library of
# one source folder (the folder of the calling CMakeLists.txt): its .cpp, .h
# and .ui files, the .qrc files under resources/<folder>/ and any given.
# Shared, so that the resources it carries register when it loads; linked
# with --no-undefined, so that a call into a folder it does not link (one
# above it) fails the build instead of resolving at run time.
function(orvalle_subsystem name)
  cmake_parse_arguments(S "" "" "LIBS;RESOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE qrc CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/${folder}/*.qrc)
  add_library(${name} SHARED ${sources} ${qrc} ${S_RESOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${S_LIBS} PRIVATE orvalle_warnings)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()
