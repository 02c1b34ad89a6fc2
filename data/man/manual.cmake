# The manual pages kestrova(1) and kestrova-cli(1), kestrova-cli's usage texts and its bash,
# zsh and fish completions, all made by manual.py from the sources beside this file (one per
# program), so that --help, the pages and the completions name the same commands and options.
# Included from the top level: kestrova-cli's sources include the generated header, and a
# generated source is only seen by targets of the directory that makes it.
#
# Sets KESTROVA_GENERATED_DIR (the include folder of generated headers) and
# KESTROVA_CLI_USAGE_HEADER; adds the target kestrova-manual and the install rules.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The date on the pages is the current release's, from the release notes.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md kestrova_release_heading REGEX "^## [0-9]" LIMIT_COUNT 1)
if(NOT kestrova_release_heading MATCHES "^## ([0-9.]+) \\(([0-9-]+)\\)$")
  message(FATAL_ERROR "NEWS.md: no release heading \"## VERSION (YYYY-MM-DD)\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS.md: the newest release is ${CMAKE_MATCH_1}, the project's version ${PROJECT_VERSION}")
endif()
set(KESTROVA_RELEASE_DATE ${CMAKE_MATCH_2})

set(KESTROVA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(KESTROVA_MANUAL_DIR ${PROJECT_BINARY_DIR}/manual)
set(KESTROVA_CLI_USAGE_HEADER ${KESTROVA_GENERATED_DIR}/cli/usage.h)
set(manual_script ${PROJECT_SOURCE_DIR}/data/man/manual.py)
set(manual_cli_outputs
  ${KESTROVA_MANUAL_DIR}/kestrova-cli.1.gz
  ${KESTROVA_CLI_USAGE_HEADER}
  ${KESTROVA_MANUAL_DIR}/completions/kestrova-cli
  ${KESTROVA_MANUAL_DIR}/completions/_kestrova-cli
  ${KESTROVA_MANUAL_DIR}/completions/kestrova-cli.fish)
add_custom_command(OUTPUT ${manual_cli_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTROVA_GENERATED_DIR}/cli
    ${KESTROVA_MANUAL_DIR}/completions
  COMMAND Python3::Interpreter ${manual_script} ${PROJECT_SOURCE_DIR}/data/man/kestrova-cli.md
    --version ${PROJECT_VERSION} --date ${KESTROVA_RELEASE_DATE}
    --man ${KESTROVA_MANUAL_DIR}/kestrova-cli.1.gz --header ${KESTROVA_CLI_USAGE_HEADER}
    --bash ${KESTROVA_MANUAL_DIR}/completions/kestrova-cli
    --zsh ${KESTROVA_MANUAL_DIR}/completions/_kestrova-cli
    --fish ${KESTROVA_MANUAL_DIR}/completions/kestrova-cli.fish
  DEPENDS ${manual_script} ${PROJECT_SOURCE_DIR}/data/man/kestrova-cli.md
  COMMENT "Making kestrova-cli's manual page, usage texts and completions"
  VERBATIM)
add_custom_command(OUTPUT ${KESTROVA_MANUAL_DIR}/kestrova.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTROVA_MANUAL_DIR}
  COMMAND Python3::Interpreter ${manual_script} ${PROJECT_SOURCE_DIR}/data/man/kestrova.md
    --version ${PROJECT_VERSION} --date ${KESTROVA_RELEASE_DATE}
    --man ${KESTROVA_MANUAL_DIR}/kestrova.1.gz
  DEPENDS ${manual_script} ${PROJECT_SOURCE_DIR}/data/man/kestrova.md
  COMMENT "Making kestrova's manual page"
  VERBATIM)
add_custom_target(kestrova-manual ALL
  DEPENDS ${manual_cli_outputs} ${KESTROVA_MANUAL_DIR}/kestrova.1.gz)

if(NOT KESTROVA_SANITIZE AND NOT KESTROVA_FUZZ)
  include(GNUInstallDirs)
  install(FILES ${KESTROVA_MANUAL_DIR}/kestrova.1.gz ${KESTROVA_MANUAL_DIR}/kestrova-cli.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Where each shell looks for the completions of installed software.
  install(FILES ${KESTROVA_MANUAL_DIR}/completions/kestrova-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${KESTROVA_MANUAL_DIR}/completions/_kestrova-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${KESTROVA_MANUAL_DIR}/completions/kestrova-cli.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
