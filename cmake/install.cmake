# Install rules and packages (RANDECHO_INSTALL): the programs randecho and
# randecho-plan, on POSIX their manual pages (gzipped) and the Debian
# copyright file and changelog, on Windows README and licence beside the
# .exe files; and a CMake package, so that
# find_package(randecho 1) gives the imported executables randecho::randecho
# and randecho::plan.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(RANDECHO_BIN_DIR .)
  set(RANDECHO_CMAKE_DIR .)  # randecho_DIR is the unpacked folder
  install(FILES README.md LICENSE DESTINATION .)
else()
  set(RANDECHO_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(RANDECHO_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/randecho)
  # The manual page takes every section that says what randecho does
  # from the README, so that the two say it in the same words.
  include(cmake/readme-man.cmake)
  readme_man("## What it is for" RANDECHO_DESCRIPTION_MAN)
  readme_man("## Settings" RANDECHO_SETTINGS_MAN)
  readme_man("### Exit status" RANDECHO_EXIT_MAN)
  readme_man("## Behaviour under faults" RANDECHO_FAULTS_MAN)
  readme_man("### In a test harness" RANDECHO_HARNESS_MAN)
  readme_man("## Reproducible runs" RANDECHO_REPRODUCIBLE_MAN)
  readme_man("### What a seeded run will write: randecho-plan"
             RANDECHO_PLAN_MAN)
  configure_file(doc/randecho.1.in randecho.1 @ONLY)
  configure_file(doc/randecho-plan.1.in randecho-plan.1 @ONLY)
  configure_file(doc/changelog.in changelog @ONLY)
  foreach(page randecho.1 randecho-plan.1 changelog)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND gzip -9 -n -c ${page} > ${page}.gz
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page})
  endforeach()
  add_custom_target(gzipped_docs ALL
                    DEPENDS randecho.1.gz randecho-plan.1.gz changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/randecho.1.gz
                ${CMAKE_CURRENT_BINARY_DIR}/randecho-plan.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS randecho randecho_plan EXPORT randechoTargets
        RUNTIME DESTINATION ${RANDECHO_BIN_DIR})
install(EXPORT randechoTargets NAMESPACE randecho::
        DESTINATION ${RANDECHO_CMAKE_DIR})
# An executable serves a project of any architecture.
write_basic_package_version_file(randechoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/randechoConfig.cmake
     "include(\${CMAKE_CURRENT_LIST_DIR}/randechoTargets.cmake)\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/randechoConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/randechoConfigVersion.cmake
        DESTINATION ${RANDECHO_CMAKE_DIR})

set(CPACK_PACKAGE_NAME randecho)
set(CPACK_PACKAGE_VENDOR "The randecho developers")
set(CPACK_PACKAGE_CONTACT "The randecho developers <randecho@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${RANDECHO_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "randecho writes its own command line back, one randomly chosen entry per
line, to a randomly chosen one of its standard output and standard error,
with random pauses.  It is a test load for programs that start a child
process and read both of its output streams: process runners, CI log
collectors, terminals, IDE consoles.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Reproducible packages: every file dated from SOURCE_DATE_EPOCH.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-dates.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR "DEB;RPM;TGZ")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-generators.cmake)
  set(CPACK_RANDECHO_LICENSE_DIR ${CMAKE_CURRENT_BINARY_DIR}/archive-license)
  file(COPY LICENSE DESTINATION ${CPACK_RANDECHO_LICENSE_DIR})
  set(CPACK_RANDECHO_LINTIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides)
  configure_file(doc/lintian-overrides
                 ${CPACK_RANDECHO_LINTIAN_DIR}/randecho COPYONLY)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
  set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
  # Folders that the system's own packages own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1)
endif()
include(CPack)
