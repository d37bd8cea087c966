# The Debian package: `cpack -G DEB` in a build directory makes quorvane_<version>_<arch>.deb
# from the install rules (the binary, the man page, the copyright and the changelog).

# Compressed as Debian wants them: the best compression, no name or time stamp.
find_program(QUORVANE_GZIP gzip REQUIRED)
function(quorvane_gzip source name)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${QUORVANE_GZIP} -9nf ${copy}
                     DEPENDS ${source} VERBATIM)
  set(quorvane_gzipped ${quorvane_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()
quorvane_gzip(${PROJECT_SOURCE_DIR}/docs/quorvane.1 quorvane.1)
quorvane_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(quorvane_docs ALL DEPENDS ${quorvane_gzipped})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/quorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <dev@quorvane.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count the letters, digits, words and sentences of a text file")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane developers <dev@quorvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's Depends come from the libraries the binary links (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary first and indents these lines as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvane reads one text file as raw bytes and reports its size, letters,
digits, words, different words and sentences, its longest word and a bar
chart of its ten most frequent words, and on request a full-screen chart of
how often each letter A to Z occurs. It draws in colour on an 80x25 terminal
and writes a plain UTF-8 transcript into a pipe.")

include(CPack)
