# VeNCrypt and its TLS against the scripted server, with a test CA made by the test.
add_executable(test_vencrypt ${CMAKE_CURRENT_LIST_DIR}/VeNCryptTest.cpp)
target_link_libraries(test_vencrypt PRIVATE vorn_engine vorn_fakeserver Qt6::Core Qt6::Gui GTest::gtest_main)
set_target_properties(test_vencrypt PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_vencrypt)
