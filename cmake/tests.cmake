# The tests (RANDECHO_BUILD_TESTS): ON asks for them and fails when
# GoogleTest or Python 3 is missing; unset, they are built when randecho
# is the top-level project and both are there, and a plain build without
# them says what to install.  OFF, or inside another project, nothing is
# looked for.
if(NOT (RANDECHO_BUILD_TESTS OR
        (NOT DEFINED RANDECHO_BUILD_TESTS AND PROJECT_IS_TOP_LEVEL)))
  return()
endif()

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
  if(NOT (randecho_gtest_found AND Python3_FOUND))
    message(FATAL_ERROR "randecho: the tests need GoogleTest and Python 3 "
            "(Debian: ${randecho_gtest_package} python3; scripts/setup.sh "
            "installs them)")
  endif()
elseif(randecho_gtest_found AND Python3_FOUND)
  set(RANDECHO_BUILD_TESTS ON)
else()
  message(STATUS "randecho: tests off: they need GoogleTest and Python 3 "
          "(Debian: ${randecho_gtest_package} python3)")
endif()

if(RANDECHO_BUILD_TESTS)
  # The interpreter itself, not a launcher in front of it (pyenv's shim
  # takes 0.3 s to start Python): the tests start it hundreds of times.
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
                          "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE RANDECHO_PYTHON
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT RANDECHO_PYTHON)  # an interpreter that does not know its path
    set(RANDECHO_PYTHON ${Python3_EXECUTABLE})
  endif()
  # Without the site module, whose start-up reads the .pth files of every
  # installed package (with pyenv's, more than the rest of Python's
  # start-up): the tests use the standard library alone.
  list(APPEND RANDECHO_PYTHON -S)
  enable_testing()
  add_subdirectory(tests)
endif()
