# The Debian package vorlane_<version>_<arch>.deb, made by `cpack -G DEB` in the build folder
# (`make package`): everything `cmake --install` installs, under /usr, plus the copyright and
# changelog files Debian asks for. Its Depends line comes from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Vorlane developers")
set(CPACK_PACKAGE_CONTACT "Vorlane developers <developers@vorlane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compress files and folders in place with transparent compression")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vorlane compresses files, folders and application bundles in place with the
file system's transparent compression (zstd on btrfs): items keep their paths
and every program keeps reading them unchanged, but they occupy fewer disk
blocks. Data shared with snapshots or reflinked copies is left alone.
.
This package holds the desktop program vorlane, with backups and an SQLite
history of every compression, and the command-line tool vorlane-cli.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vorlane.example/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The context-menu entries of Files (Nautilus) are a nautilus-python extension.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-nautilus)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# /usr/share/doc/vorlane: the copyright file and the changelog, gzipped without a time stamp
# (changelog.gz: the version has no Debian revision, so this is a native package).
set(VORLANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vorlane)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(debian_changelog ALL
                  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${VORLANE_DOC_DIR})

include(CPack)
