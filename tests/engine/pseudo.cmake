# The pseudo-rectangles (pointer shape, desktop size and name) over loopback against the scripted server.
add_executable(test_pseudo ${CMAKE_CURRENT_LIST_DIR}/PseudoEncodingsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EngineFixture.h)
target_link_libraries(test_pseudo PRIVATE vorn_engine vorn_fakeserver Qt6::Core Qt6::Gui GTest::gtest_main)
set_target_properties(test_pseudo PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_pseudo DISCOVERY_TIMEOUT 30)
