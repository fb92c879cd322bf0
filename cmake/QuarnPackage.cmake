# The Debian packages: CPack's DEB generator over the install rules, so the packages hold
# exactly what `cmake --install` installs, under /usr. scripts/package-deb.sh runs it.
# Binaries are stripped into separate -dbgsym packages (debug info by build ID);
# dpkg-shlibdeps computes the library dependencies.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quarn developers")
set(CPACK_PACKAGE_CONTACT ${QUARN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One package per install component: a server takes quarn-cli alone, without a desktop
# stack; quarn (the window) depends on it at the same version.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME quarn-cli)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quarn)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUARN_HOMEPAGE})
set(quarn_about [[Quarn opens ZIP (stored, deflate, ZIP64), TAR and TAR.GZ archives, lists and
tests them, extracts them into a folder and creates standard ZIP archives. It
refuses what it cannot handle safely (encrypted members, other compression
methods, links, names Windows cannot hold) and never overwrites a file.
.
Its reclaim mode extracts a ZIP from its last member backwards and cuts the
archive shorter after every verified, flushed file, so a nearly full disk can
still unpack a big archive. A recovery journal beside the archive lets an
interrupted run resume.]])
set(CPACK_DEBIAN_CLI_DESCRIPTION "archive utility that makes room while it unpacks (command line)
${quarn_about}
.
This package holds the command-line tool, quarn-cli, with its manual page and
bash, zsh and fish completions. It needs no graphical libraries.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "archive utility that makes room while it unpacks
${quarn_about}
.
This package holds the window, quarn. The command-line tool is in quarn-cli.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "bash-completion")
# The window's text needs DejaVu Sans (dashes, ellipses, superscripts); the others let
# it show names in other scripts (Thai, Arabic, Indic; Chinese, Japanese, Korean;
# symbols and emoji), found through fontconfig when an archive needs them.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "quarn-cli (= ${PROJECT_VERSION}), fonts-dejavu-core")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-noto-ui-core, fonts-wqy-microhei, fonts-symbola")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

include(CPack)
