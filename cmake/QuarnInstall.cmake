# What `cmake --install` puts on a Linux system besides the programs and their icons
# (src/main): the desktop entry, the AppStream metainfo, the copyright and changelog,
# man pages and shell completions. The Debian package (cmake/QuarnPackage.cmake,
# scripts/package-deb.sh) is exactly this install under /usr.
if(WIN32)
  return()
endif()

# Who and where the project is: the desktop file and metainfo are named after the
# application ID; the homepage also gives the screenshots' URLs (below).
set(QUARN_APP_ID "io.github.quarn.quarn")
set(QUARN_HOMEPAGE "https://github.com/quarn/quarn")
set(QUARN_MAINTAINER "Quarn developers <quarn@users.noreply.github.com>")
# AppStream wants screenshots as https URLs that stay valid: the pictures in docs/ as
# the repository serves them at this version's tag, so each release shows its own window.
set(QUARN_SCREENSHOTS_URL "${QUARN_HOMEPAGE}/raw/v${PROJECT_VERSION}/docs")

# A new version needs its release notes first: the metainfo's release entry and the
# changelog's top entry name it.
file(READ ${CMAKE_SOURCE_DIR}/assets/quarn.metainfo.xml.in quarn_metainfo)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog.in quarn_changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." quarn_version_pattern "${PROJECT_VERSION}")
if(NOT quarn_metainfo MATCHES "<release version=\"${quarn_version_pattern}\""
   OR NOT quarn_changelog_top MATCHES "^quarn \\(${quarn_version_pattern}\\)")
  message(FATAL_ERROR "Version ${PROJECT_VERSION} needs a release entry in "
                      "assets/quarn.metainfo.xml.in and the top entry of packaging/changelog.in")
endif()

# Two install components, one Debian package each: "cli" (quarn-cli, its man page and
# completions) and "window" (quarn, its icons, desktop entry and metainfo). The
# package's name, not the project's, names each documentation folder.
if(NOT CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR share/doc/quarn)
endif()
include(GNUInstallDirs)

if(QUARN_BUILD_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/quarn.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME ${QUARN_APP_ID}.desktop
          COMPONENT window)
  configure_file(${CMAKE_SOURCE_DIR}/assets/quarn.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/${QUARN_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${QUARN_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
endif()

# The copyright file in Debian's machine-readable format (Quarn's licence and those of
# the libraries built into the programs) and the changelog, compressed as Debian wants.
find_program(QUARN_GZIP gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${QUARN_GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog")
add_custom_target(quarn_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
set(quarn_doc_files ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.md)
install(FILES ${quarn_doc_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarn-cli COMPONENT cli)
if(QUARN_BUILD_GUI)
  install(FILES ${quarn_doc_files} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT window)
endif()

# Man pages. A page is a roff file named NAME.SECTION: written by hand in docs/man/, or
# made by a build rule that passes its output to quarn_man_page(). Each is compressed
# into the build's man/manSECTION/ folder and installed to the same place under the
# prefix's man folder.
function(quarn_man_page page)
  get_filename_component(name ${page} NAME)
  if(NOT name MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "A man page's name ends with its section (quarn.1): ${page}")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/man/man${CMAKE_MATCH_1})
  add_custom_command(
    OUTPUT ${folder}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${folder}/${name}
    COMMAND ${QUARN_GZIP} -9nf ${folder}/${name}
    DEPENDS ${page}
    COMMENT "Man page ${name}")
  string(MAKE_C_IDENTIFIER "quarn_man_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${folder}/${name}.gz)
  # A page belongs to the program it is named after.
  set(section ${CMAKE_MATCH_1})
  set(component window)
  if(name MATCHES "^quarn-cli\\.")
    set(component cli)
  endif()
  install(FILES ${folder}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()

file(GLOB quarn_hand_written_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.[1-9])
foreach(page IN LISTS quarn_hand_written_pages)
  quarn_man_page(${page})
endforeach()

# Shell completions, one file per command and shell: completions/bash/COMMAND,
# completions/zsh/_COMMAND and completions/fish/COMMAND.fish, each installed where its
# shell looks under the prefix.
file(GLOB quarn_bash_completions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/completions/bash/*)
file(GLOB quarn_zsh_completions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/completions/zsh/_*)
file(GLOB quarn_fish_completions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/completions/fish/*.fish)
if(quarn_bash_completions)
  install(FILES ${quarn_bash_completions}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
endif()
if(quarn_fish_completions)
  install(FILES ${quarn_fish_completions}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)
endif()
if(quarn_zsh_completions)
  # zsh reads Debian's vendor folder under /usr and site-functions under any other
  # prefix; the prefix is known only at install time (the package installs for /usr).
  set(quoted "")
  foreach(file IN LISTS quarn_zsh_completions)
    string(APPEND quoted " \"${file}\"")
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(quarn_zsh_folder vendor-completions)
    else()
      set(quarn_zsh_folder site-functions)
    endif()
    file(INSTALL ${quoted}
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${quarn_zsh_folder}\")"
    COMPONENT cli)
endif()
