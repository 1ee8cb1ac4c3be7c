# The tests (RANDECHO_BUILD_TESTS): ON asks for them and fails when
# GoogleTest or Python 3 is missing; unset, they are built when randecho
# is the top-level project and both are there, and a plain build without
# them says what to install.
if(CMAKE_CROSSCOMPILING)
  set(randecho_gtest_found FALSE)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(randecho_gtest_found TRUE)
  endif()
  set(randecho_gtest_package "googletest (its sources in /usr/src/googletest)")
else()
  find_package(GTest QUIET)
  set(randecho_gtest_found ${GTest_FOUND})
  set(randecho_gtest_package "libgtest-dev")
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)

if(DEFINED RANDECHO_BUILD_TESTS)
  if(RANDECHO_BUILD_TESTS AND NOT (randecho_gtest_found AND Python3_FOUND))
    message(FATAL_ERROR "randecho: the tests need GoogleTest and Python 3 "
            "(Debian: ${randecho_gtest_package} python3; scripts/setup.sh "
            "installs them)")
  endif()
elseif(PROJECT_IS_TOP_LEVEL)
  if(randecho_gtest_found AND Python3_FOUND)
    set(RANDECHO_BUILD_TESTS ON)
  else()
    message(STATUS "randecho: tests off: they need GoogleTest and Python 3 "
            "(Debian: ${randecho_gtest_package} python3)")
  endif()
endif()

if(RANDECHO_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
