# The Debian package, made by CPack from the "norv" install component
# (cmake/NorvInstall.cmake) under /usr: `cpack -G DEB` in a Release build
# folder, or scripts/package. Its library dependencies come from
# dpkg-shlibdeps; the programs norv runs when they are there are recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records meetings and turns them into notes")
set(CPACK_PACKAGE_DESCRIPTION
  "norv records meetings from the microphone and the computer's sound,
transcribes them and turns them into notes. The package holds the desktop
program with its local AI runtime, language-model engine, MCP server and
speech runtime.")
set(NORV_PACKAGE_MAINTAINER "norv maintainers <maintainers@norv.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${NORV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NORV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The speech runtime's libraries ship inside the package (lib/norv).
get_filename_component(norv_speech_runtime_dir ${NORV_SHERPA_ONNX_C_LIBRARY} DIRECTORY)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${norv_speech_runtime_dir})
# What norv starts by name and copes without: a sound server for recording,
# lbzip2 to unpack speech models on every core, a speech synthesiser for the
# sound check's spoken phrase, pkexec to install an update.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, lbzip2, speech-dispatcher | espeak-ng, pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog, sudo")
# Tells the install scripts that they stage a package, whose install prefix
# is then the staging folder's: the launcher names the packaged prefix's norv,
# norv learns its kind, and no MIME cache is made in the staging folder.
set(CPACK_CUSTOM_INSTALL_VARIABLES "NORV_PACKAGE_KIND=DEB" "NORV_PACKAGE_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
include(CPack)
