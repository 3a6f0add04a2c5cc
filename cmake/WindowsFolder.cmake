# marovex_install_windows_folder(<program targets>...)
#
# The install step of the Windows folder, which a technician unzips on the lane's PC and runs
# without a build: the programs at the top, the Qt libraries they link beside them, the platform
# plugin in platforms/ (and the style in styles/), and the compiler's runtime that those libraries
# need. Everything is taken from what the programs link (their imported Qt targets), never from a
# list of names:
#   - on Windows with a Qt for Windows, windeployqt (found beside Qt's tools, or given as
#     MAROVEX_WINDEPLOYQT) gathers Qt's files into the installed folder at install time;
#   - elsewhere (the mingw-w64 cross-build) the libraries, plugins and runtime are installed from
#     the imported targets and the compiler.
# Used by cmake/Packaging.cmake and by the layout test (tests/package/windows_folder_test.sh).
function(marovex_install_windows_folder)
    if(NOT ARGN)
        return()
    endif()
    install(TARGETS ${ARGN} RUNTIME DESTINATION .)
    if(NOT TARGET Qt6::Core)
        return()
    endif()
    # The Qt libraries each program links, found by CMake from its link closure.
    foreach(program IN LISTS ARGN)
        install(FILES $<TARGET_RUNTIME_DLLS:${program}> DESTINATION .)
    endforeach()
    # Qt built with MinGW links the compiler's runtime as DLLs, and so do the programs built with
    # it: the three DLLs from the compiler's own library directories.
    if(MINGW)
        foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
                message(FATAL_ERROR "the compiler's runtime ${dll} was not found (${CMAKE_CXX_COMPILER})")
            endif()
            file(REAL_PATH "${found}" found)
            install(FILES ${found} DESTINATION .)
        endforeach()
    elseif(MSVC)
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
        include(InstallRequiredSystemLibraries)
    endif()

    if(CMAKE_HOST_WIN32)
        find_program(MAROVEX_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}"
            NO_CMAKE_FIND_ROOT_PATH DOC "windeployqt of the Qt for Windows the programs are built with")
    endif()
    if(MAROVEX_WINDEPLOYQT)
        set(installed "")
        foreach(program IN LISTS ARGN)
            list(APPEND installed "\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${program}>")
        endforeach()
        list(JOIN installed "\" \"" installed)
        install(CODE "execute_process(COMMAND \"${MAROVEX_WINDEPLOYQT}\" $<IF:$<CONFIG:Debug>,--debug,--release>
            --no-translations --no-system-d3d-compiler --no-opengl-sw --dir \"\${CMAKE_INSTALL_PREFIX}\"
            \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)")
    elseif(TARGET Qt6::QWindowsIntegrationPlugin) # none in a build of the command line alone
        install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
        if(TARGET Qt6::QWindowsVistaStylePlugin)
            install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
        endif()
    endif()
endfunction()
