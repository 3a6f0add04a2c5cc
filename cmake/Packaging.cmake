# Installation rules and the packages: the Debian package (CPack's DEB generator) and the Windows
# folder as a zip (CPack's ZIP generator). Included from the root CMakeLists.txt after every
# target is defined; the programs' install rules are here, not in their folders.
#
# Linux: scripts/package configures with -DMAROVEX_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr and runs
# `cpack -G DEB` in the build tree. The package's dependencies come from dpkg-shlibdeps, that is
# from what the installed binaries really link.
# Windows: scripts/package-windows builds, installs and runs `cpack -G ZIP` and `cpack -G NSIS`,
# which give marovex-<version>-win64.zip (cmake/WindowsFolder.cmake: the programs, Qt's libraries
# and plugin) and the installer marovex-<version>-win64-setup.exe of the same files.

option(MAROVEX_PACKAGE "Configure for a package: the PNG icons must be rendered (rsvg-convert)" OFF)
set(MAROVEX_PACKAGE_MAINTAINER "Marovex maintainers <maintainers@marovex.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

include(GNUInstallDirs)

set(programs "")
foreach(program marovex marovex-cli)
    if(TARGET ${program})
        list(APPEND programs ${program})
    endif()
endforeach()

if(WIN32)
    include(WindowsFolder)
    marovex_install_windows_folder(${programs})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME copyright.txt)
    set(CPACK_GENERATOR ZIP NSIS)
    set(CPACK_PACKAGE_NAME marovex)
    set(CPACK_PACKAGE_VENDOR Marovex)
    set(CPACK_PACKAGE_VERSION ${MAROVEX_FULL_VERSION})
    # One folder in the zip, named as the zip.
    set(CPACK_PACKAGE_FILE_NAME marovex-${MAROVEX_FULL_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

    # The installer (CPack's NSIS generator; makensis runs on Windows and Linux alike), from the
    # same install rules: the folder's files into Program Files\Marovex, a Start-menu entry for
    # the window, an uninstaller in the system's list of programs. A 64-bit installer, as the
    # programs are. It also leaves a marker beside the programs, by which they put their log into
    # the user's data directory (%APPDATA%\marovex\log; src/service/log_file.cpp), since Program
    # Files takes no file. The uninstaller removes what was installed and the marker, and leaves
    # the user's logs.
    set(CPACK_VERBATIM_VARIABLES ON) # the NSIS commands below reach the script as written
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_PACKAGE_NAME Marovex)
    set(CPACK_NSIS_DISPLAY_NAME "Marovex ${MAROVEX_FULL_VERSION}")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY Marovex)
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Marovex)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
    if(TARGET marovex)
        set(CPACK_PACKAGE_EXECUTABLES marovex Marovex)
        set(CPACK_NSIS_INSTALLED_ICON_NAME marovex.exe)
    endif()
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
        FileOpen $0 \"$INSTDIR\\marovex-installed\" w
        FileWrite $0 \"Installed by the Marovex installer: the log goes to %APPDATA%\\marovex\\log.$\\r$\\n\"
        FileClose $0")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "Delete \"$INSTDIR\\marovex-installed\"")
    # Per generator (cmake/CPackWindows.cmake): the installer has no top folder and its own name.
    configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackWindows.cmake.in ${PROJECT_BINARY_DIR}/CPackWindows.cmake @ONLY)
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackWindows.cmake)
elseif(programs)
    # Two Debian packages: marovex (the window) and marovex-cli (the command line and the relay
    # service), one component each.
    foreach(program IN LISTS programs)
        if(program STREQUAL "marovex-cli")
            install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
        else()
            install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT marovex)
        endif()
    endforeach()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET marovex)
    set(data_in ${PROJECT_SOURCE_DIR}/packaging)
    set(data_out ${PROJECT_BINARY_DIR}/packaging)
    set(generated "")

    # Dates from SOURCE_DATE_EPOCH when it is set (scripts/package sets it to the last commit's),
    # so that the same tree gives the same package.
    string(TIMESTAMP MAROVEX_PACKAGE_DATE "%Y-%m-%d" UTC)
    string(TIMESTAMP MAROVEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

    # Man pages and the changelog, gzipped without name or time stamp (-n) at the highest level,
    # as Debian's policy and lintian ask.
    find_program(MAROVEX_GZIP gzip REQUIRED)
    set(man_pages marovex.1)
    if(TARGET marovex-cli)
        list(APPEND man_pages marovex-cli.1)
    endif()
    foreach(file IN LISTS man_pages ITEMS changelog)
        configure_file(${data_in}/${file}.in ${data_out}/${file} @ONLY)
        add_custom_command(OUTPUT ${data_out}/${file}.gz
            COMMAND ${MAROVEX_GZIP} -9 -n -k -f ${data_out}/${file}
            DEPENDS ${data_out}/${file}
            COMMENT "Compressing ${file}" VERBATIM)
        list(APPEND generated ${data_out}/${file}.gz)
    endforeach()
    install(FILES ${data_out}/marovex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT marovex)
    if(TARGET marovex-cli)
        install(FILES ${data_out}/marovex-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
    endif()

    # The icon: the SVG as the scalable one, and PNGs rendered from it at build time, so that the
    # SVG stays the only source.
    find_program(MAROVEX_RSVG_CONVERT rsvg-convert)
    if(MAROVEX_RSVG_CONVERT)
        foreach(size 48 128 256)
            set(png ${data_out}/icons/${size}/marovex.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${data_out}/icons/${size}
                COMMAND ${MAROVEX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${data_in}/marovex.svg
                DEPENDS ${data_in}/marovex.svg
                COMMENT "Rendering the ${size} px icon" VERBATIM)
            list(APPEND generated ${png})
            install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT marovex)
        endforeach()
    elseif(MAROVEX_PACKAGE)
        message(FATAL_ERROR "rsvg-convert (package librsvg2-bin) renders the icons of the package")
    else()
        message(STATUS "rsvg-convert not found: the PNG icons are not built or installed")
    endif()
    add_custom_target(marovex_package_data ALL DEPENDS ${generated})

    # What dh_strip removes besides the symbols: the compilers' ident notes of every object.
    find_program(MAROVEX_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
    set(stripped_programs marovex marovex-cli)
    set(stripped_components marovex cli)
    foreach(program component IN ZIP_LISTS stripped_programs stripped_components)
        if(TARGET ${program})
            install(CODE "execute_process(COMMAND ${MAROVEX_OBJCOPY} --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
        endif()
    endforeach()

    install(FILES ${data_in}/marovex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT marovex)
    install(FILES ${data_in}/marovex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT marovex)
    install(FILES ${data_in}/copyright ${data_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT marovex)
    if(TARGET marovex-cli)
        install(FILES ${data_in}/copyright ${data_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/marovex-cli
            COMPONENT cli)
        # The relay service: its unit, its options, its user (postinst).
        install(FILES ${data_in}/relay/marovex-relay.service DESTINATION /lib/systemd/system COMPONENT cli)
        install(FILES ${data_in}/relay/marovex-relay.default DESTINATION /etc/default RENAME marovex-relay
            COMPONENT cli)
    endif()

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_MAROVEX_PACKAGE_NAME marovex)
    if(TARGET marovex-cli)
        set(CPACK_COMPONENTS_ALL marovex cli)
        # The window's package depends on the command line's rather than carrying a copy: one
        # marovex-cli, one man page and one relay unit on the machine, upgraded together (the same
        # version), and it brings no library the window does not link already.
        set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
        set(CPACK_COMPONENT_MAROVEX_DEPENDS cli)
        set(CPACK_DEBIAN_CLI_PACKAGE_NAME marovex-cli)
        set(CPACK_DEBIAN_CLI_PACKAGE_SECTION net)
        set(CPACK_DEBIAN_CLI_DESCRIPTION "command line and log relay service for parking-lot toll lane devices
marovex-cli finds, configures and upgrades a toll lane's readers and lane box
from a shell, and records their log lines and relays them to a syslog
collector (UDP, TCP, TLS or RELP). The service marovex-relay runs the relay
as its own user, its options in /etc/default/marovex-relay. It needs Qt Core
and Network only.")
        set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA "${data_in}/relay/postinst;${data_in}/relay/conffiles")
        set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_STRICT_PERMISSION ON)
        # useradd: the service's user (passwd is required, so always there).
        set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "passwd")
    else()
        set(CPACK_COMPONENTS_ALL marovex)
    endif()
    set(CPACK_PACKAGE_NAME marovex)
    set(CPACK_PACKAGE_VENDOR Marovex)
    # The package version: the project's version, and the build number as a fourth part when given
    # (1.0.9.7, as in the Windows file version).
    set(CPACK_PACKAGE_VERSION ${MAROVEX_FULL_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintenance tool for parking-lot toll lane devices")
    # CPack puts the summary on the Description line and this below it.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop tool for the technician on the LAN of a toll lane's readers and
lane box. It finds the devices by a broadcast, sets a device's address,
reads its firmware versions, sets the lane box's options, shows and records
the log lines that the devices send, and writes new firmware into a device.")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MAROVEX_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The window's texts are Chinese: a font that has them. Not a link dependency, so not found by
    # dpkg-shlibdeps; recommended rather than required.
    set(CPACK_DEBIAN_MAROVEX_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)
