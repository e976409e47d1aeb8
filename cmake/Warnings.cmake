# Warnings for our own targets; Qt's and the system's headers are included as
# system headers by CMake, so they do not count.
add_library(orvalle_warnings INTERFACE)
target_compile_options(orvalle_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Woverloaded-virtual
  -Wno-unused-parameter)
if(DEFINED ENV{CI} OR ORVALLE_WERROR)
  target_compile_options(orvalle_warnings INTERFACE -Werror)
endif()

# orvalle_test(NAME SOURCES... [LIBS ...]) — a QtTest executable run by ctest
# headless on the offscreen platform.
function(orvalle_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE Qt6::Test orvalle_warnings ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVALLE_PLUGIN_DIR=${ORVALLE_PLUGIN_DIR};ORVALLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVALLE_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
