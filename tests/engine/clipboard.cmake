# The Extended Clipboard over loopback against the scripted server: the offer, Caps, each message both
# ways with exact bytes, and the limits.
add_executable(test_extclip ${CMAKE_CURRENT_LIST_DIR}/ExtendedClipboardTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EngineFixture.h)
target_link_libraries(test_extclip PRIVATE vorn_engine vorn_fakeserver Qt6::Core Qt6::Gui GTest::gtest_main)
set_target_properties(test_extclip PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_extclip DISCOVERY_TIMEOUT 30)
