# What `cmake --install` puts in place, and what the Debian package
# (debian/) holds.
include(GNUInstallDirs)
install(TARGETS hanpat patview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages carry the project's version in their title line; they
# and the change log are installed compressed, as Debian keeps them (gzip
# -9n: the same bytes on every build). Without gzip they go in as they are.
find_program(HANPAT_GZIP gzip)
foreach(page hanpat.1 patview.1)
  configure_file(man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
endforeach()
configure_file(CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog COPYONLY)
set(HANPAT_DOCS man/hanpat.1 man/patview.1 doc/changelog)
if(HANPAT_GZIP)
  foreach(doc ${HANPAT_DOCS})
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${doc}.gz
                       COMMAND ${HANPAT_GZIP} -9nkf ${PROJECT_BINARY_DIR}/${doc}
                       DEPENDS ${PROJECT_BINARY_DIR}/${doc} VERBATIM)
  endforeach()
  list(TRANSFORM HANPAT_DOCS APPEND .gz)
  add_custom_target(hanpat_compressed_docs ALL DEPENDS ${HANPAT_DOCS})
  # A build of the programs alone makes what their install takes.
  add_dependencies(hanpat hanpat_compressed_docs)
  add_dependencies(patview hanpat_compressed_docs)
endif()
list(TRANSFORM HANPAT_DOCS PREPEND ${PROJECT_BINARY_DIR}/)
list(POP_BACK HANPAT_DOCS HANPAT_CHANGELOG)
install(FILES ${HANPAT_DOCS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${HANPAT_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hanpat)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hanpat RENAME copyright)
