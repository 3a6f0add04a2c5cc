# Qt adapters of the shell: the window, the activity log's memos, endpoints, dialogs.
target_sources(marovex_ui PRIVATE
    activity_log.cpp activity_log.h
    dialogs.cpp dialogs.h
    frm_main.ui
    handler_guard.cpp handler_guard.h
    main_window.cpp main_window.h
    tcp_link.cpp tcp_link.h
    udp_client.cpp udp_client.h
    udp_server.cpp udp_server.h
    udp_tuning.cpp
)
