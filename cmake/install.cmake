# What `cmake --install` puts in place, and the Debian package that
# `cpack -G DEB` makes of the same files.
include(GNUInstallDirs)
install(TARGETS hanpat patview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/hanpat.1 man/patview.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hanpat RENAME copyright)

set(CPACK_PACKAGE_NAME hanpat)
set(CPACK_PACKAGE_VENDOR "the hanpat developers")
set(CPACK_PACKAGE_CONTACT "the hanpat developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "narrows 16-dot bitmap font pattern files to 8 dots, in place")
set(CPACK_PACKAGE_DESCRIPTION [[
hanpat narrows a bitmap font pattern file (.pat) from 16-dot-wide glyph rows
to 8-dot rows, in place, keeping the left eight dots of every row and updating
the header to match. Failures are reported in Japanese, in Shift-JIS, as on
the NEC PC-9801. patview prints a pattern file's header and draws its glyphs
in the terminal as rows of dots.]])
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies come from the libraries the installed programs load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
