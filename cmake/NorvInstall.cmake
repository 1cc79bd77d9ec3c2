# What `cmake --install <build> --prefix P` puts under P (component "norv"):
#   bin/norv, bin/norv-model-check        the program and its model-load check
#   bin/brund-ai-runtime, bin/brund-llama-server, bin/brund-mcp
#                                         the companions, found beside norv's
#                                         own executable (/proc/self/exe)
#   lib/norv/                             the speech runtime's shared libraries,
#                                         reached through $ORIGIN/../lib/norv
#   share/applications/norv.desktop       the launcher and the norv:// handler
#   share/icons/hicolor/…/apps/norv.*     the program mark (packaging/make-icons)
# A plain install (no DESTDIR, so not a package's staging) also refreshes the
# prefix's MIME cache, so that norv:// links reach the installed program.
set(NORV_INSTALL_COMPONENT norv)
set(NORV_PRIVATE_LIBDIR lib/norv)

# The speech runtime links with an rpath into the build folder; installed
# programs look in their own prefix instead.
set_target_properties(norv norv-model-check PROPERTIES INSTALL_RPATH "$ORIGIN/../${NORV_PRIVATE_LIBDIR}")
install(TARGETS norv norv-model-check brund-mcp-program brund-ai-runtime
  RUNTIME DESTINATION bin COMPONENT ${NORV_INSTALL_COMPONENT})
# Built outside the tree (cmake/NorvLlamaServer.cmake); it needs nothing of it.
install(PROGRAMS ${NORV_LLAMA_SERVER} DESTINATION bin COMPONENT ${NORV_INSTALL_COMPONENT})
# Each library carries the rpath $ORIGIN, so they find each other there.
install(FILES ${NORV_SHERPA_ONNX_C_LIBRARY} ${NORV_ONNXRUNTIME_LIBRARY}
  DESTINATION ${NORV_PRIVATE_LIBDIR} COMPONENT ${NORV_INSTALL_COMPONENT})

set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
# The launcher names the installed program by its path under the prefix the
# install is run with, which is only known then (a package's: the prefix it
# installs to, NORV_PACKAGE_PREFIX from cmake/NorvPackage.cmake).
install(CODE "
  if(NORV_PACKAGE_PREFIX)
    set(NORV_EXEC \"\${NORV_PACKAGE_PREFIX}/bin/norv\")
  else()
    set(NORV_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/norv\")
  endif()
  configure_file(${packaging_dir}/norv.desktop.in ${CMAKE_BINARY_DIR}/packaging/norv.desktop @ONLY)
" COMPONENT ${NORV_INSTALL_COMPONENT})
install(FILES ${CMAKE_BINARY_DIR}/packaging/norv.desktop
  DESTINATION share/applications COMPONENT ${NORV_INSTALL_COMPONENT})
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${packaging_dir}/icons/${size}x${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME norv.png COMPONENT ${NORV_INSTALL_COMPONENT})
endforeach()
install(FILES ${packaging_dir}/norv.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT ${NORV_INSTALL_COMPONENT})

# A package's MIME cache is made on the target system (desktop-file-utils'
# trigger); a staged install must not carry one. A package's norv knows what
# kind of package it came in (NORV_PACKAGE_KIND, set by cmake/NorvPackage.cmake).
install(CODE "
  if(NORV_PACKAGE_KIND)
    execute_process(COMMAND ${packaging_dir}/set-package-kind
        \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/norv \${NORV_PACKAGE_KIND}
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      execute_process(COMMAND \${update_desktop_database} \${CMAKE_INSTALL_PREFIX}/share/applications
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
" COMPONENT ${NORV_INSTALL_COMPONENT})

if(NORV_BUILD_TESTS)
  # What the installed programs find of each other, asked from inside the
  # installed folder by the same code norv runs.
  add_executable(norv-install-probe ${packaging_dir}/tests/install_probe.cpp)
  norv_target_defaults(norv-install-probe)
  target_link_libraries(norv-install-probe PRIVATE brund-ai norv-asr)
  norv_test_environment(install_environment packaging.install)
  add_test(NAME packaging.install COMMAND ${CMAKE_COMMAND}
    -DBUILD=${CMAKE_BINARY_DIR} -DCOMPONENT=${NORV_INSTALL_COMPONENT}
    -DPREFIX=${CMAKE_BINARY_DIR}/test-home/packaging.install/prefix
    -DPROBE=$<TARGET_FILE:norv-install-probe> -DVERSION=${PROJECT_VERSION}
    -DMODEL=${NORV_SILERO_VAD_MODEL}
    -P ${packaging_dir}/tests/install_layout.cmake)
  set_tests_properties(packaging.install PROPERTIES LABELS integration
    ENVIRONMENT "${install_environment}")
endif()
