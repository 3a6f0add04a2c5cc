# Qt adapter of the upgrade page: runs the upgrade job's actions on the widgets and sockets.
target_sources(marovex_ui PRIVATE
    upgrade_page.cpp upgrade_page.h
)
