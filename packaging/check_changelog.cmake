# Run by CPack before it builds the package: the latest entry of debian/changelog must be for
# the version the programs carry (common/version.h), or the package would say one version in
# its name and another in its changelog.
if(NOT CPACK_KELM_CHANGELOG_VERSION STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR
    "packaging/debian/changelog: its latest entry is for ${CPACK_KELM_CHANGELOG_VERSION}, but "
    "common/version.h says ${CPACK_PACKAGE_VERSION}. They must agree: a new version needs a "
    "new entry at the top of the changelog (such as ${CPACK_PACKAGE_VERSION}-1).")
endif()
