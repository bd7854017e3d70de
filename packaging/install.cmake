# What `cmake --install` and the package share: where manual pages and zsh completions go.
include(GNUInstallDirs)

# zsh looks in vendor-completions for what the system's packages install (/usr) and in
# site-functions for what the administrator installs elsewhere (/usr/local).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(VORLANE_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(VORLANE_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

# Installs the manual page `source` (section 1, with @VARIABLES@ filled in), compressed the way
# Debian wants it: gzip -9 without a name or a time stamp, so that builds are reproducible.
function(vorlane_install_manual_page source)
  get_filename_component(name ${source} NAME)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${source} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND gzip -9nkf ${page}
                     DEPENDS ${page}
                     COMMENT "Compressing the manual page ${name}")
  add_custom_target(manual_page_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
