# Per-generator settings, read by CPack for each generator in turn.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # The archive carries the licence as a file of its own; the packages
  # carry it in their copyright file.
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_RANDECHO_LICENSE_DIR};share/doc/randecho")
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's checks: what lintian is to accept and why (doc/lintian-overrides).
  set(CPACK_INSTALLED_DIRECTORIES
      "${CPACK_RANDECHO_LINTIAN_DIR};usr/share/lintian/overrides")
endif()
