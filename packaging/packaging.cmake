# Install rules and packages: on Windows a ZIP holding one folder that runs as it is,
# elsewhere a Debian package. Included at the end of the top-level CMakeLists.txt, so
# every program target exists by then.

set(xiujian_programs xiujian xiujian-cli)

set(CPACK_PACKAGE_NAME xiujian)
set(CPACK_PACKAGE_VENDOR "Xiujian")
set(CPACK_PACKAGE_CONTACT "Xiujian developers <xiujian@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "岫剪：离线视频智能分切")
set(CPACK_PACKAGE_DESCRIPTION "Cuts local video and audio files into pieces by a fixed length, \
equal parts, a list of lengths, a target size or detected scene changes, with the FFmpeg \
command-line program. Everything stays on the computer.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The folder of the ZIP: the programs, Qt beside them, and ffmpeg\bin\ where the
  # program looks for FFmpeg first.
  install(TARGETS ${xiujian_programs} RUNTIME DESTINATION .)

  find_program(XIUJIAN_WINDEPLOYQT windeployqt
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}"
    DOC "Qt's deployment tool, run when the package is assembled")
  set(xiujian_deploy_options --no-system-d3d-compiler --no-opengl-sw)
  if(MINGW)
    # MinGW's own libraries (libstdc++, libgcc, winpthread); MSVC's come from
    # InstallRequiredSystemLibraries below.
    list(APPEND xiujian_deploy_options --compiler-runtime)
  endif()
  list(JOIN xiujian_deploy_options " " xiujian_deploy_options)
  set(xiujian_deployed "")
  foreach(program IN LISTS xiujian_programs)
    string(APPEND xiujian_deployed " \"\${CMAKE_INSTALL_PREFIX}/${program}.exe\"")
  endforeach()
  # windeployqt copies every language of Qt's own texts; the window speaks Chinese only.
  install(CODE "
    if(NOT EXISTS \"${XIUJIAN_WINDEPLOYQT}\")
      message(FATAL_ERROR \"windeployqt not found: set XIUJIAN_WINDEPLOYQT\")
    endif()
    execute_process(
      COMMAND \"${XIUJIAN_WINDEPLOYQT}\" ${xiujian_deploy_options} ${xiujian_deployed}
      RESULT_VARIABLE deployed)
    if(NOT deployed EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed: \${deployed}\")
    endif()
    file(GLOB translations \"\${CMAKE_INSTALL_PREFIX}/translations/*.qm\")
    foreach(translation IN LISTS translations)
      if(NOT translation MATCHES \"_zh_CN[.]qm$\")
        file(REMOVE \"\${translation}\")
      endif()
    endforeach()
  ")
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)

  set(XIUJIAN_FFMPEG_DIR "" CACHE PATH
    "Folder of an LGPL build of FFmpeg for Windows (holding bin\\ffmpeg.exe) to pack into ffmpeg\\bin")
  if(XIUJIAN_FFMPEG_DIR)
    if(NOT EXISTS "${XIUJIAN_FFMPEG_DIR}/bin/ffmpeg.exe")
      message(FATAL_ERROR "XIUJIAN_FFMPEG_DIR has no bin/ffmpeg.exe: ${XIUJIAN_FFMPEG_DIR}")
    endif()
    install(DIRECTORY "${XIUJIAN_FFMPEG_DIR}/bin/" DESTINATION ffmpeg/bin)
    # FFmpeg's licence texts go along with it.
    file(GLOB xiujian_ffmpeg_licences "${XIUJIAN_FFMPEG_DIR}/LICENSE*" "${XIUJIAN_FFMPEG_DIR}/COPYING*")
    install(FILES ${xiujian_ffmpeg_licences} DESTINATION ffmpeg)
  else()
    install(FILES packaging/ffmpeg-readme.txt DESTINATION ffmpeg/bin RENAME "README.txt")
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "xiujian-${PROJECT_VERSION}-windows")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  install(TARGETS ${xiujian_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/xiujian.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/xiujian.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # xiujian-cli's manual page and completions, made from its option table (cli/CMakeLists.txt).
  install(FILES ${XIUJIAN_CLI_DOCS_DIR}/xiujian-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${XIUJIAN_CLI_DOCS_DIR}/xiujian-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME xiujian-cli)
  install(FILES ${XIUJIAN_CLI_DOCS_DIR}/_xiujian-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # dpkg-shlibdeps names the linked libraries (Qt's among them) with their versions; the
  # rest is what the program needs but does not link: FFmpeg, Qt's display plugins and a
  # font for its Chinese.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins, fonts-noto-cjk")
  # Qt's own Chinese texts (the standard buttons, the file dialogs); without them they are English.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()

include(CPack)
