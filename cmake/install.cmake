# What `cmake --install` puts where a desktop user expects it, and the Debian package of it.
include(GNUInstallDirs)
install(TARGETS varnel varnel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/share/varnel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/share/varnel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/share/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages and the changelog carry the version, and Debian wants them compressed with
# gzip at its best and without a time stamp, so that the package is reproducible.
find_program(VARNEL_GZIP gzip REQUIRED)
set(varnel_package_dir ${PROJECT_BINARY_DIR}/package)
set(varnel_compressed)
foreach(page share/man/varnel.1 share/man/varnel-cli.1 share/changelog.in)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  configure_file(${PROJECT_SOURCE_DIR}/${page} ${varnel_package_dir}/${name} @ONLY)
  add_custom_command(
    OUTPUT ${varnel_package_dir}/${name}.gz
    COMMAND ${VARNEL_GZIP} -9 -n -c ${varnel_package_dir}/${name} > ${varnel_package_dir}/${name}.gz
    DEPENDS ${varnel_package_dir}/${name}
    VERBATIM)
  list(APPEND varnel_compressed ${varnel_package_dir}/${name}.gz)
endforeach()
add_custom_target(varnel_package_files ALL DEPENDS ${varnel_compressed})
install(FILES ${varnel_package_dir}/varnel.1.gz ${varnel_package_dir}/varnel-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${varnel_package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "Varnel developers")
set(CPACK_PACKAGE_CONTACT "Varnel developers <varnel-dev@lists.varnel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound-card impedance meter for inductors and capacitors")
# Lines of at most 72 characters; CPack indents them and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varnel turns an ordinary two-channel sound card into an instrument for
inductors, capacitors and other two-terminal components. Both output
channels drive the component under test in series with a reference
resistor; the two inputs read both ends. A multi-sine of ten tones an
octave apart gives the impedance at ten frequencies, from which the
program fits the series or parallel model and shows the values with
their uncertainty. A fine curve of log-spaced tones gives a
loudspeaker's Thiele/Small parameters.

The package holds the window program varnel and the command line
varnel-cli. Both run on ALSA cards and on a built-in simulated sound
card, and both give back every mixer control they take over, also
after a crash.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY varnel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_STRIP_FILES ON)
# The shared libraries' packages come from dpkg-shlibdeps; the ALSA plugins let the default
# device reach PulseAudio or PipeWire.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins")
include(CPack)
