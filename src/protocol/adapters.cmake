# Qt adapters of the device control protocol: the command buttons and the reply poller.
target_sources(marovex_ui PRIVATE
    device_commands_page.cpp device_commands_page.h
    reply_poller_page.cpp reply_poller_page.h
)
