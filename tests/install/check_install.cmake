# Installs the build in BUILD_DIR into PREFIX and checks what arrived.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(expected "${BINDIR}/tidewell-cli" "${MANDIR}/man1/tidewell-cli.1"
    "${DATADIR}/bash-completion/completions/tidewell-cli" "${DATADIR}/zsh/site-functions/_tidewell-cli"
    "${DATADIR}/doc/tidewell/LICENSE" "${DATADIR}/doc/tidewell/THIRD-PARTY.md")
if(GUI)
  list(APPEND expected "${BINDIR}/tidewell" "${MANDIR}/man1/tidewell.1" "${DATADIR}/applications/tidewell.desktop"
       "${DATADIR}/icons/hicolor/scalable/apps/tidewell.svg" "${DATADIR}/bash-completion/completions/tidewell"
       "${DATADIR}/zsh/site-functions/_tidewell")
endif()
list(SORT expected)
file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT got)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "installed files\n  ${got}\nexpected\n  ${expected}")
endif()

if(GUI)
  # The entry starts the installed program and shows the installed icon.
  file(STRINGS "${PREFIX}/${DATADIR}/applications/tidewell.desktop" exec REGEX "^Exec=")
  file(STRINGS "${PREFIX}/${DATADIR}/applications/tidewell.desktop" icon REGEX "^Icon=")
  if(NOT exec STREQUAL "Exec=tidewell" OR NOT icon STREQUAL "Icon=tidewell")
    message(FATAL_ERROR "desktop entry names '${exec}' and '${icon}'")
  endif()
endif()

# The man pages name the version the programs report.
execute_process(COMMAND "${PREFIX}/${BINDIR}/tidewell-cli" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "tidewell-cli " "" version "${version}")
file(STRINGS "${PREFIX}/${MANDIR}/man1/tidewell-cli.1" th REGEX "^\\.TH ")
if(NOT rc EQUAL 0 OR version STREQUAL "" OR NOT th MATCHES "Tidewell ${version}\"")
  message(FATAL_ERROR "tidewell-cli --version says '${version}' (${rc}), its man page '${th}'")
endif()

# Runs from the prefix alone: no path into the build tree is needed.
execute_process(COMMAND "${PREFIX}/${BINDIR}/tidewell-cli" -c quit
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed tidewell-cli -c quit exited with ${rc}:\n${out}")
endif()
