# Server addresses as the viewer and the snapshot tool read them from their command lines.
add_executable(test_host_address ${CMAKE_CURRENT_LIST_DIR}/HostAddressTest.cpp)
target_link_libraries(test_host_address PRIVATE vorn_engine Qt6::Core GTest::gtest_main)
set_target_properties(test_host_address PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_host_address)
