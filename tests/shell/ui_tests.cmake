if(TARGET marovex_ui)
    marovex_add_test(test_window QT SOURCES window_test.cpp)
endif()
