# Continuous updates and fences over loopback against the scripted server.
add_executable(test_continuous ${CMAKE_CURRENT_LIST_DIR}/ContinuousUpdatesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EngineFixture.h)
target_link_libraries(test_continuous PRIVATE vorn_engine vorn_fakeserver Qt6::Core Qt6::Gui GTest::gtest_main)
set_target_properties(test_continuous PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_continuous DISCOVERY_TIMEOUT 30)
