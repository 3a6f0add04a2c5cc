# marovex_library(<target> <folder> [sources...])
#   A static library of the folder src/<folder>. Its include root is a directory of the build
#   tree that holds only a link to src/<folder>: "<folder>/x.h" is found by the targets that link
#   the library (directly or through another) and by no others. Where the host has no symbolic
#   links the whole of src/ is the root, and the check happens on the hosts that have them.
function(marovex_library target folder)
    add_library(${target} STATIC ${ARGN})
    set(root ${PROJECT_BINARY_DIR}/include/${folder})
    if(CMAKE_HOST_UNIX)
        file(MAKE_DIRECTORY ${root})
        if(NOT EXISTS ${root}/${folder})
            file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
        endif()
        target_include_directories(${target} PUBLIC ${root})
    else()
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    endif()
    target_link_libraries(${target} PUBLIC marovex_options)
endfunction()
