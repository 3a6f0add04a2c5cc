# Qt adapters of discovery: the online list and scan, the device log servers and registration.
target_sources(marovex_ui PRIVATE
    device_logs_page.cpp device_logs_page.h
    online_list_page.cpp online_list_page.h
)
